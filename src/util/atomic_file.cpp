#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvale::util {

namespace fs = std::filesystem;

fs::path partial_path(const fs::path& target) {
  fs::path p = target;
  p += ".partial";
  return p;
}

namespace {
std::string err_text() { return std::strerror(errno); }
}  // namespace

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
