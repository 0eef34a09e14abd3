#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/log.hpp"
#include "util/uuid.hpp"

namespace korvale::util {

namespace fs = std::filesystem;

fs::path partial_path(const fs::path& target) {
  fs::path p = target;
  p += ".partial";
  return p;
}

fs::path unique_partial_path(const fs::path& target) {
  fs::path p = target;
  p += "." + uuid_v4() + ".partial";
  return p;
}

fs::path stem_partial_path(const fs::path& target) {
  fs::path p = target;
  p.replace_extension(uuid_v4() + ".partial");
  return p;
}

namespace {

std::string err_text() { return std::strerror(errno); }

constexpr std::string_view kPartial = ".partial";
constexpr std::size_t kUuidLength = 36;

// '*' matches any run of characters; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (glob_match(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  return !text.empty() && text.front() == pattern.front() && glob_match(pattern.substr(1), text.substr(1));
}

// The pattern of the stems of the names `pattern` matches: without its last
// extension (as replace_extension sees it: a leading dot is no extension).
std::string_view stem_pattern(std::string_view pattern) {
  const auto dot = pattern.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return pattern;
  return pattern.substr(0, dot);
}

}  // namespace

bool is_partial_sibling(std::string_view name, std::string_view target_pattern) {
  if (!name.ends_with(kPartial)) return false;
  const std::string_view base = name.substr(0, name.size() - kPartial.size());
  if (!base.empty() && glob_match(target_pattern, base)) return true;  // "<name>.partial"
  if (base.size() < kUuidLength + 2 || base[base.size() - kUuidLength - 1] != '.') return false;
  if (!is_uuid_v4(base.substr(base.size() - kUuidLength))) return false;
  const std::string_view front = base.substr(0, base.size() - kUuidLength - 1);
  if (front.empty()) return false;
  return glob_match(target_pattern, front) || glob_match(stem_pattern(target_pattern), front);
}

namespace {

std::size_t sweep_folder(const fs::path& folder, const std::vector<std::string>& targets, int depth) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(st)) {
      if (depth > 0) removed += sweep_folder(it->path(), targets, depth - 1);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    const std::string name = it->path().filename().string();
    bool ours = false;
    for (const auto& t : targets) ours = ours || is_partial_sibling(name, t);
    if (!ours) continue;
    if (::unlink(it->path().c_str()) == 0)
      ++removed;
    else if (errno != ENOENT)
      logf("sweep", "remove {}: {}", it->path().string(), err_text());
  }
  return removed;
}

}  // namespace

std::size_t sweep_partials(const PartialSet& set) { return sweep_folder(set.folder, set.targets, set.depth); }

Result<void> atomic_write(const fs::path& target, std::string_view bytes, const std::optional<fs::path>& partial,
                          mode_t mode) {
  const fs::path tmp = partial ? *partial : partial_path(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail("write: " + err_text());
  auto abandon = [&](std::string what) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(what));
  };
  // A sibling left behind by an earlier run keeps its old bits under O_TRUNC.
  if (::fchmod(fd, mode) != 0) return abandon("write: " + err_text());
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write: " + err_text());
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("sync: " + err_text());
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail("write: " + err_text());
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    std::string e = err_text();
    ::unlink(tmp.c_str());
    return fail("rename: " + e);
  }
  // Make the rename itself durable.
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace korvale::util
