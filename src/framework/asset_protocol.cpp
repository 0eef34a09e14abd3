#include "framework/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <map>

#include <fmt/core.h>

#include "util/percent.hpp"

namespace korvale::fw::asset_protocol {

namespace fs = std::filesystem;

Result<std::string> percent_decode(std::string_view text) {
  auto out = util::percent_decode(text);
  if (!out) return out;
  if (out->find('\0') != std::string::npos) return fail("invalid path: NUL byte");
  return out;
}

std::string mime_type(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"html", "text/html"}, {"htm", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"}, {"json", "application/json"}, {"excalidraw", "application/json"},
      {"map", "application/json"}, {"txt", "text/plain"}, {"md", "text/markdown"}, {"csv", "text/csv"},
      {"xml", "application/xml"}, {"pdf", "application/pdf"}, {"wasm", "application/wasm"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"avif", "image/avif"}, {"svg", "image/svg+xml"}, {"ico", "image/vnd.microsoft.icon"},
      {"bmp", "image/bmp"}, {"wav", "audio/wav"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"},
      {"ogg", "audio/ogg"}, {"oga", "audio/ogg"}, {"opus", "audio/ogg"}, {"flac", "audio/flac"},
      {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
      {"otf", "font/otf"},
  };
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

namespace {

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p.relative_path()) out.push_back(c.string());
  return out;
}

// One component against one glob component (only "*" is special).
bool match_component(std::string_view glob, std::string_view name) {
  if (!name.empty() && name.front() == '.' && (glob.empty() || glob.front() != '.')) return false;
  size_t g = 0, n = 0, star = std::string_view::npos, back = 0;
  while (n < name.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      back = n;
    } else if (g < glob.size() && glob[g] == name[n]) {
      ++g;
      ++n;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      n = ++back;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool match_tail(const std::vector<std::string>& tail, size_t i, const std::vector<std::string>& segs, size_t j) {
  if (i == tail.size()) return j == segs.size();
  if (tail[i] == "**") {
    for (size_t k = j; k <= segs.size(); ++k) {
      if (k > j && !segs[k - 1].empty() && segs[k - 1].front() == '.') return false;
      if (match_tail(tail, i + 1, segs, k)) return true;
    }
    return false;
  }
  if (j == segs.size()) return false;
  return match_component(tail[i], segs[j]) && match_tail(tail, i + 1, segs, j + 1);
}

HttpResponse error_response(int status, std::string_view text) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body.assign(text.begin(), text.end());
  return r;
}

bool has_dotdot(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Range {
  uint64_t first, last;  // inclusive
};
// nullopt: ignore the header; a Range with first > last: unsatisfiable.
std::optional<Range> parse_range(std::string_view header, uint64_t size) {
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view range_set = header.substr(6);
  if (range_set.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = range_set.substr(0, dash), b = range_set.substr(dash + 1);
  const Range unsatisfiable{1, 0};
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return unsatisfiable;
    return Range{size - std::min(*n, size), size - 1};
  }
  auto first = parse_u64(a);
  if (!first) return std::nullopt;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_u64(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  if (*first >= size) return unsatisfiable;
  return Range{*first, last};
}

// A file's byte window, read on demand with pread.
class FileBody : public BodyStream {
 public:
  explicit FileBody(int fd) : fd_(fd) {}
  ~FileBody() override { ::close(fd_); }
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  void set_window(uint64_t first, uint64_t count) {
    offset_ = first;
    left_ = count;
    size_ = count;
  }
  uint64_t size() const override { return size_; }
  Result<size_t> read(std::span<uint8_t> out) override {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left_, out.size()));
    while (want > 0) {
      ssize_t n = ::pread(fd_, out.data(), want, static_cast<off_t>(offset_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fmt::format("read failed: {}", std::strerror(errno)));
      if (n == 0) return fail("read failed: the file got shorter");
      offset_ += static_cast<uint64_t>(n);
      left_ -= static_cast<uint64_t>(n);
      return static_cast<size_t>(n);
    }
    return size_t{0};
  }

 private:
  int fd_;
  uint64_t offset_ = 0;
  uint64_t left_ = 0;
  uint64_t size_ = 0;
};

}  // namespace

Result<AssetScope> AssetScope::build(const std::vector<std::string>& patterns, const fs::path& app_data,
                                     const fs::path& documents) {
  AssetScope s;
  for (const auto& pat : patterns) {
    std::string text = pat;
    if (text.starts_with("$APPDATA/"))
      text = app_data.string() + text.substr(8);
    else if (text.starts_with("$DOCUMENT/"))
      text = documents.string() + text.substr(9);
    else if (text.starts_with("$"))
      return fail(fmt::format("asset scope: unknown variable in {}", pat));
    fs::path p(text);
    if (!p.is_absolute()) return fail(fmt::format("asset scope: not absolute: {}", pat));
    Entry e;
    bool in_tail = false;
    for (const auto& c : p.relative_path()) {
      std::string comp = c.string();
      if (!in_tail && comp.find('*') != std::string::npos) in_tail = true;
      if (in_tail)
        e.tail.push_back(comp);
      else
        e.root /= comp;
    }
    e.root = p.root_path() / e.root;
    std::error_code ec;
    e.canonical_root = fs::weakly_canonical(e.root, ec);
    if (ec) e.canonical_root = e.root.lexically_normal();
    s.entries_.push_back(std::move(e));
  }
  return s;
}

Result<AssetScope> AssetScope::for_app(const AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return fail(data.error());
  auto docs = app.document_dir();
  if (!docs) return fail(docs.error());
  return build(app.config().asset_scope, *data, *docs);
}

bool AssetScope::match_entry(const Entry& e, const fs::path& root, const fs::path& path) {
  auto rs = components(root), ps = components(path);
  if (ps.size() < rs.size() || !std::equal(rs.begin(), rs.end(), ps.begin())) return false;
  std::vector<std::string> rest(ps.begin() + static_cast<std::ptrdiff_t>(rs.size()), ps.end());
  return match_tail(e.tail, 0, rest, 0);
}

bool AssetScope::matches(const fs::path& path) const {
  for (const auto& e : entries_)
    if (match_entry(e, e.root, path) || match_entry(e, e.canonical_root, path)) return true;
  return false;
}

HttpResponse serve(const AssetScope& scope, std::string_view url_path, std::optional<std::string_view> range) {
  std::string_view raw = url_path.substr(0, url_path.find_first_of("?#"));
  if (has_dotdot(raw)) return error_response(403, "forbidden path");
  auto decoded = percent_decode(raw);
  if (!decoded) return error_response(400, decoded.error());
  std::string text = std::move(*decoded);
  // "/%2Fhome%2F…" decodes to "//home/…": one leading slash is the URL's own.
  while (text.size() > 1 && text[0] == '/' && text[1] == '/') text.erase(0, 1);
  if (has_dotdot(text)) return error_response(403, "forbidden path");
  fs::path requested(text);
  if (!requested.is_absolute()) return error_response(400, "asset path is not absolute");
  requested = requested.lexically_normal();
  if (!scope.matches(requested)) return error_response(403, "asset path is outside the allowed scope");

  std::error_code ec;
  fs::path real = fs::canonical(requested, ec);
  if (ec) return error_response(404, "not found");
  if (!scope.matches(real)) return error_response(403, "asset path is outside the allowed scope");

  // Only regular files: a FIFO, socket or device in the scope is refused at
  // once. The open is non-blocking, so a FIFO swapped in after the check
  // cannot hold the server either.
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return error_response(404, "not found");
  int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return error_response(404, "not found");
  auto file = std::make_shared<FileBody>(fd);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return error_response(404, "not found");
  const uint64_t size = static_cast<uint64_t>(st.st_size);

  HttpResponse r;
  std::string mime = mime_type(real.string());
  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  bool partial = false;
  if (range) {
    if (auto rg = parse_range(*range, size)) {
      if (rg->first > rg->last) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        r.headers.emplace_back("Accept-Ranges", "bytes");
        return r;
      }
      first = rg->first;
      last = rg->last;
      partial = true;
    }
  }
  uint64_t count = size == 0 ? 0 : last - first + 1;
  file->set_window(first, count);
  r.stream = std::move(file);
  r.status = partial ? 206 : 200;
  r.headers.emplace_back("Content-Type", mime);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Length", std::to_string(count));
  if (partial) r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, last, size));
  return r;
}

}  // namespace korvale::fw::asset_protocol
