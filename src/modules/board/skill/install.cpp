#include "modules/board/skill/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "framework/config.hpp"
#include "framework/paths.hpp"
#include "framework/process.hpp"
#include "modules/board/skill/render.hpp"
#include "modules/board/skill/tree.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/regular_file.hpp"
#include "util/utf8.hpp"

namespace korvale::board::skill::install {

namespace {

constexpr std::string_view kStampName = ".korvale-skill.json";
constexpr std::size_t kStampLimit = 64 * 1024;

// One install at a time in this process: a second install's sweep would
// remove the first one's staging folder.
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

struct Stamp {
  std::string app_version;
  std::string content_hash;
  std::uint64_t tool_count = 0;
  std::uint64_t installed_at = 0;
  static constexpr std::string_view json_name = "Stamp";
  static constexpr auto json_fields = std::tuple{
      util::required("app_version", &Stamp::app_version),
      util::required("content_hash", &Stamp::content_hash),
      util::required("tool_count", &Stamp::tool_count),
      util::required("installed_at", &Stamp::installed_at)};
};

std::string err_text(int e) { return std::strerror(e); }
std::string err_text(const std::error_code& ec) { return ec.message(); }

std::uint64_t now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t tool_count_of(SkillKind kind) { return kind == SkillKind::Board ? 34 : 3; }

bool valid_utf8(std::string_view s) { return util::valid_utf8(s); }

void collect(const std::string& prefix, const tree::Dir& dir, Files& out) {
  for (const auto& f : dir.files) out.emplace_back(prefix + std::string(f.name), std::string(f.contents));
  for (const auto& d : dir.dirs) collect(prefix + std::string(d.name) + "/", d.dir, out);
}

// Reads a small regular file without following a final link or blocking on
// a FIFO; nullopt when it is not one or cannot be read whole.
std::optional<std::string> read_small_file(const fs::path& p, std::size_t limit) {
  auto fd = util::open_regular(p, O_RDONLY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  // One byte past the limit tells a file that is larger.
  auto data = util::read_open(fd->get(), limit + 1);
  if (!data || data->size() > limit) return std::nullopt;
  return std::move(*data);
}

Result<void> write_new_file(const fs::path& p, std::string_view bytes) {
  // Only a regular file: a FIFO or a device in the file's place is refused
  // at once instead of blocking the open.
  auto opened = util::open_regular(p, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (!opened) return fail(util::open_error_text(opened.error()));
  if (auto written = util::write_all(opened->get(), bytes); !written) return fail(err_text(written.error()));
  if (::close(opened->release()) != 0) return fail(err_text(errno));
  return {};
}

// True when every part of `rel` is a plain name.
bool plainly_relative(std::string_view rel) {
  fs::path p(rel);
  if (rel.empty() || p.has_root_path()) return false;
  for (const auto& part : p) {
    auto s = part.string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

bool is_real_dir(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

SkillTargetStatus make_status(const fs::path& home, SkillTarget target, SkillKind kind, SkillState state) {
  fs::path folder = skills_root(target, home) / folder_name(kind);
  return {target, kind, fw::process::lossy_utf8(folder.native()), std::move(state)};
}

}  // namespace

Json SkillTargetStatus::to_json() const {
  Json j = Json::object();
  j["target"] = util::enum_name(target);
  j["kind"] = util::enum_name(kind);
  j["label"] = install::label(target);
  j["path"] = path;
  using K = SkillState::Kind;
  switch (state.kind) {
    case K::NotInstalled: j["state"] = "not_installed"; break;
    case K::Current:
      j["state"] = "current";
      j["app_version"] = state.app_version;
      break;
    case K::Stale:
      j["state"] = "stale";
      j["app_version"] = state.app_version;
      j["tool_count"] = state.tool_count;
      break;
    case K::Foreign: j["state"] = "foreign"; break;
    case K::Symlinked:
      j["state"] = "symlinked";
      j["points_to"] = state.points_to;
      break;
    case K::Unreadable:
      j["state"] = "unreadable";
      j["reason"] = state.reason;
      break;
  }
  return j;
}

std::string_view folder_name(SkillKind kind) { return kind == SkillKind::Board ? "korvale-board" : "korvale-prompts"; }

std::string_view label(SkillTarget target) {
  switch (target) {
    case SkillTarget::ClaudeCode: return "Claude Code";
    case SkillTarget::Cursor: return "Cursor";
    case SkillTarget::Codex: return "Codex";
  }
  return {};
}

Result<fs::path> home(const fw::AppHandle&) {
  auto h = fw::paths::home_dir();
  if (!h) return fail(fmt::format("home_dir: {}", h.error()));
  if (h->empty()) return fail("no home directory");
  return *h;
}

fs::path skills_root(SkillTarget target, const fs::path& home) {
  switch (target) {
    case SkillTarget::ClaudeCode: return home / ".claude" / "skills";
    case SkillTarget::Cursor: return home / ".cursor" / "skills";
    case SkillTarget::Codex: return home / ".agents" / "skills";
  }
  return home;
}

Result<Files> render_tree(SkillKind kind) {
  Files files;
  collect("", kind == SkillKind::Board ? tree::board() : tree::prompts(), files);
  std::string table;
  for (auto& [path, contents] : files) {
    if (!valid_utf8(path)) return fail("skill asset has a non-UTF-8 path");
    if (contents.find("{{TOOLS}}") == std::string::npos || !valid_utf8(contents)) continue;
    if (table.empty()) table = render::tool_table(kind);
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at; (at = contents.find("{{TOOLS}}", pos)) != std::string::npos; pos = at + 9) {
      out.append(contents, pos, at - pos);
      out += table;
    }
    out.append(contents, pos);
    contents = std::move(out);
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return files;
}

std::string hash_tree(const Files& files) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  const unsigned char zero = 0;
  for (const auto& [path, contents] : files) {
    EVP_DigestUpdate(ctx, path.data(), path.size());
    EVP_DigestUpdate(ctx, &zero, 1);
    EVP_DigestUpdate(ctx, contents.data(), contents.size());
    EVP_DigestUpdate(ctx, &zero, 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::string out = "sha256:";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

SkillState inspect(const fs::path& folder, std::string_view expected_hash) {
  using K = SkillState::Kind;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return {K::NotInstalled};
    SkillState s{K::Unreadable};
    s.reason = err_text(errno);
    return s;
  }
  if (S_ISLNK(st.st_mode)) {
    SkillState s{K::Symlinked};
    std::error_code ec;
    auto target = fs::read_symlink(folder, ec);
    if (!ec) s.points_to = fw::process::lossy_utf8(target.native());
    return s;
  }
  if (!S_ISDIR(st.st_mode)) return {K::Foreign};
  auto text = read_small_file(folder / kStampName, kStampLimit);
  if (!text || !valid_utf8(*text)) return {K::Foreign};
  auto stamp = util::read_record<Stamp>(std::string_view(*text));
  if (!stamp) return {K::Foreign};
  SkillState s{stamp->content_hash == expected_hash ? K::Current : K::Stale};
  s.app_version = stamp->app_version;
  if (s.kind == K::Stale) s.tool_count = stamp->tool_count;
  return s;
}

SkillTargetStatus status_for(const fs::path& home, SkillTarget target, SkillKind kind, std::string_view expected_hash) {
  fs::path folder = skills_root(target, home) / folder_name(kind);
  return make_status(home, target, kind, inspect(folder, expected_hash));
}

Services Services::defaults() {
  Services s;
  s.move_into_place = [](const fs::path& staging, const fs::path& folder) -> Result<void> {
    if (::rename(staging.c_str(), folder.c_str()) != 0) return fail(err_text(errno));
    return {};
  };
  return s;
}

Result<void> swap_into_place(const Services& services, const fs::path& folder, const fs::path& staging,
                             const fs::path& root, SkillKind kind) {
  const bool existed = is_real_dir(folder);
  fs::path backup = root / fmt::format(".{}.old-{}", folder_name(kind), now_secs());
  if (existed && ::rename(folder.c_str(), backup.c_str()) != 0)
    return fail(fmt::format("move existing aside: {}", err_text(errno)));
  if (auto moved = services.move_into_place(staging, folder); !moved) {
    if (existed) (void)::rename(backup.c_str(), folder.c_str());
    return fail(fmt::format("install: {}", moved.error()));
  }
  if (existed) remove_tree(backup);
  return {};
}

Result<SkillTargetStatus> install_to(const Services& services, const fs::path& home, SkillTarget target,
                                     SkillKind kind) {
  std::lock_guard serial(install_mutex());
  auto files = render_tree(kind);
  if (!files) return fail(files.error());
  for (const auto& [path, _] : *files)
    if (!plainly_relative(path)) return fail(fmt::format("refusing to write {}", path));
  const std::string hash = hash_tree(*files);
  const fs::path root = skills_root(target, home);
  const std::string name(folder_name(kind));
  const fs::path folder = root / name;
  const std::string folder_text = fw::process::lossy_utf8(folder.native());

  SkillState now = inspect(folder, hash);
  using K = SkillState::Kind;
  if (now.kind == K::Unreadable) return fail(now.reason);
  if (now.kind == K::Symlinked) return fail(fmt::format("{} is a symlink; leaving it alone", folder_text));
  if (now.kind == K::Foreign) return fail(fmt::format("{} already holds a skill Korvale did not install", folder_text));

  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(fmt::format("mkdir skills root: {}", err_text(ec)));

  // Leftovers of interrupted installs of this kind.
  const std::string staging_prefix = "." + name + ".staging-";
  const std::string old_prefix = "." + name + ".old-";
  if (fs::directory_iterator it(root, ec); !ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string entry = it->path().filename().string();
      if ((entry.starts_with(staging_prefix) || entry.starts_with(old_prefix)) && is_real_dir(it->path()))
        remove_tree(it->path());
    }
  }

  Json stamp = Json::object();
  stamp["app_version"] = fw::APP_VERSION;
  stamp["content_hash"] = hash;
  stamp["tool_count"] = tool_count_of(kind);
  stamp["installed_at"] = now_secs();

  const fs::path staging = root / fmt::format(".{}.staging-{}-{}", name, ::getpid(), now_secs());
  auto staged = [&]() -> Result<void> {
    fs::create_directories(staging, ec);
    if (ec) return fail(fmt::format("mkdir staging: {}", err_text(ec)));
    for (const auto& [path, contents] : *files) {
      fs::path out = staging / path;
      fs::create_directories(out.parent_path(), ec);
      if (ec) return fail(fmt::format("mkdir: {}", err_text(ec)));
      if (auto w = write_new_file(out, contents); !w) return fail(fmt::format("write {}: {}", path, w.error()));
    }
    if (auto w = write_new_file(staging / kStampName, util::to_json_pretty(stamp)); !w)
      return fail(fmt::format("write stamp: {}", w.error()));
    return swap_into_place(services, folder, staging, root, kind);
  }();
  if (!staged) {
    if (fs::exists(fs::symlink_status(staging, ec))) remove_tree(staging);
    return fail(staged.error());
  }
  SkillState current{K::Current};
  current.app_version = std::string(fw::APP_VERSION);
  return make_status(home, target, kind, std::move(current));
}

namespace {

template <class F>
auto on_blocking_pool(const fw::AppHandle& app, F&& fn) -> decltype(fn()) {
  auto joined = app.runtime().spawn_blocking(std::forward<F>(fn)).join();
  if (!joined) return fail("join: the task was dropped");
  return std::move(*joined);
}

}  // namespace

Result<Json> board_skill_status(const fw::AppHandle& app) {
  auto h = home(app);
  if (!h) return fail(h.error());
  return on_blocking_pool(app, [home = *h]() -> Result<Json> {
    Json out = Json::array();
    for (SkillKind kind : {SkillKind::Board, SkillKind::Prompts}) {
      auto files = render_tree(kind);
      if (!files) return fail(files.error());
      const std::string hash = hash_tree(*files);
      for (SkillTarget t : {SkillTarget::ClaudeCode, SkillTarget::Cursor, SkillTarget::Codex})
        out.push_back(status_for(home, t, kind, hash).to_json());
    }
    return out;
  });
}

Result<Json> board_skill_install(const fw::AppHandle& app, SkillTarget target, SkillKind kind) {
  auto h = home(app);
  if (!h) return fail(h.error());
  return on_blocking_pool(app, [svc = services(app), home = *h, target, kind]() -> Result<Json> {
    auto st = install_to(svc, home, target, kind);
    if (!st) return fail(st.error());
    return st->to_json();
  });
}

}  // namespace korvale::board::skill::install
