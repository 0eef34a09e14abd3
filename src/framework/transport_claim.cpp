#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/core.h>

#include "framework/paths.hpp"
#include "framework/transport_internal.hpp"

namespace korvale::fw::transport {

namespace detail {

std::string errno_text(int e) { return std::strerror(e); }

namespace {

struct OwnedSocket {
  fs::path path;
  ino_t ino = 0;
  int fd = -1;       // listening descriptor not yet taken by a server; -1 once adopted
};

struct SocketFiles {
  std::mutex mu;
  std::vector<OwnedSocket> owned;
};
SocketFiles& socket_files() {
  static SocketFiles* f = new SocketFiles;  // used from exit paths: never destroyed
  return *f;
}

}  // namespace

void unlink_if_ours(const fs::path& path, ino_t ino) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino) ::unlink(path.c_str());
}

void forget_socket_file(const fs::path& path, ino_t ino) {
  auto& f = socket_files();
  std::lock_guard lock(f.mu);
  std::erase_if(f.owned, [&](const OwnedSocket& o) { return o.path == path && o.ino == ino; });
}

Result<std::optional<Bound>> bind_socket(const fs::path& path) {
  auto dir = ensure_private_dir(path.parent_path());
  if (!dir) return fail(dir.error());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return fail(fmt::format("socket path too long: {}", path.string()));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);

  fs::path lock_path = path.parent_path() / "ipc.lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(fmt::format("open {}: {}", lock_path.string(), errno_text(errno)));
  struct LockGuard {
    int fd;
    ~LockGuard() { ::close(fd); }  // closing releases the lock
  } guard{lock_fd};
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(fmt::format("lock {}: {}", lock_path.string(), errno_text(errno)));
  }

  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(fmt::format("refusing {}: not a socket", path.string()));
    if (auto fd = transport::connect(path)) {
      ::close(*fd);
      return std::optional<Bound>();
    }
    ::unlink(path.c_str());  // stale socket of an instance that is gone
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket: {}", errno_text(errno)));
  auto bail = [&](std::string what) -> Result<std::optional<Bound>> {
    int e = errno;
    ::close(fd);
    return fail(fmt::format("{}: {}", what, errno_text(e)));
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return bail("bind " + path.string());
  if (::chmod(path.c_str(), 0600) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return fail(fmt::format("chmod {}: {}", path.string(), errno_text(e)));
  }
  Bound b{fd, 0};
  if (::lstat(path.c_str(), &st) == 0) b.ino = st.st_ino;
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    unlink_if_ours(path, b.ino);
    ::close(fd);
    return fail(fmt::format("listen: {}", errno_text(e)));
  }
  return std::optional<Bound>(b);
}

Result<fs::path> resolve_path(const std::optional<fs::path>& given) {
  if (given) return *given;
  return socket_path();
}

void remember_socket_file(const fs::path& path, const Bound& b, bool keep_fd) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(remove_socket_files); });
  auto& f = socket_files();
  std::lock_guard lock(f.mu);
  f.owned.push_back(OwnedSocket{path, b.ino, keep_fd ? b.fd : -1});
}

std::optional<Bound> adopt_claimed(const fs::path& path) {
  auto& f = socket_files();
  std::lock_guard lock(f.mu);
  for (auto& o : f.owned)
    if (o.path == path && o.fd >= 0) {
      Bound b{o.fd, o.ino};
      o.fd = -1;
      return b;
    }
  return std::nullopt;
}

// -- the server ------------------------------------------------------------------------

}  // namespace detail

using namespace detail;

Result<int> connect(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return fail(fmt::format("socket path too long: {}", path.string()));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket: {}", errno_text(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return fail(fmt::format("connect {}: {}", path.string(), errno_text(e)));
  }
  return fd;
}

Result<fs::path> socket_path() {
  if (auto rt = paths::runtime_dir()) return *rt / "korvale" / "ipc.sock";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  return tmp / fmt::format("korvale-{}", ::getuid()) / "ipc.sock";
}

Result<void> ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("mkdir {}: {}", dir.string(), errno_text(errno)));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail(fmt::format("stat {}: {}", dir.string(), errno_text(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("refusing {}: not a directory", dir.string()));
  if (st.st_uid != ::getuid())
    return fail(fmt::format("refusing {}: owned by another user (uid {})", dir.string(), st.st_uid));
  if ((st.st_mode & 077) != 0)
    return fail(fmt::format("refusing {}: permissions {:o} are wider than 700", dir.string(), st.st_mode & 0777));
  return {};
}

// -- platform inputs ----------------------------------------------------------------

void remove_socket_files() {
  auto& f = socket_files();
  std::lock_guard lock(f.mu);
  for (auto& o : f.owned) unlink_if_ours(o.path, o.ino);
}

Result<Claim> claim(std::optional<fs::path> given) {
  auto path = resolve_path(given);
  if (!path) return fail(path.error());
  auto bound = bind_socket(*path);
  if (!bound) return fail(bound.error());
  if (!*bound) return Claim::OtherInstance;
  remember_socket_file(*path, **bound, true);
  return Claim::Claimed;
}

}  // namespace korvale::fw::transport
