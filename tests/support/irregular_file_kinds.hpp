// Things other than a regular file put in a file's place, as a user's folder
// may hold them: a FIFO without a writer, a link to one, a link to a device
// that reads without end, a folder, a socket.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvale::testsupport {

enum class IrregularKind { fifo, link_to_fifo, link_to_dev_zero, folder, socket };

inline std::string irregular_name(IrregularKind k) {
  switch (k) {
    case IrregularKind::fifo: return "a FIFO";
    case IrregularKind::link_to_fifo: return "a link to a FIFO";
    case IrregularKind::link_to_dev_zero: return "a link to /dev/zero";
    case IrregularKind::folder: return "a folder";
    case IrregularKind::socket: return "a socket";
  }
  return "?";
}

// The four kinds every file the program reads is tried with (the socket
// where a test adds it).
inline const std::vector<IrregularKind>& irregular_kinds() {
  static const std::vector<IrregularKind> k{IrregularKind::fifo, IrregularKind::link_to_fifo, IrregularKind::link_to_dev_zero,
                                          IrregularKind::folder};
  return k;
}

// Puts `kind` at `path` (nothing may be there); the FIFO a link points to
// goes beside it as "{name}.fifo-target". Answers false when it can't.
inline bool put_irregular(const std::filesystem::path& path, IrregularKind kind) {
  namespace fs = std::filesystem;
  std::error_code ec;
  switch (kind) {
    case IrregularKind::fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case IrregularKind::link_to_fifo: {
      const fs::path target = path.string() + ".fifo-target";
      if (::mkfifo(target.c_str(), 0600) != 0) return false;
      fs::create_symlink(target, path, ec);
      return !ec;
    }
    case IrregularKind::link_to_dev_zero: fs::create_symlink("/dev/zero", path, ec); return !ec;
    case IrregularKind::folder: return fs::create_directory(path, ec) && !ec;
    case IrregularKind::socket: {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.string().size() >= sizeof(addr.sun_path)) return false;
      std::strcpy(addr.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0) return false;
      const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
      ::close(fd);  // the socket file stays
      return ok;
    }
  }
  return false;
}

// Removes what put_irregular made at `path`.
inline void remove_irregular(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  std::filesystem::remove(path.string() + ".fifo-target", ec);
}

// Runs `fn` on a thread of its own and answers its result, or none when it
// has not answered within `limit` (the thread is then left to itself: a call
// blocked on a FIFO cannot be ended from outside).
template <class T>
std::optional<T> answer_within(std::function<T()> fn, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  std::thread([promise, fn = std::move(fn)] { promise->set_value(fn()); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace korvale::testsupport
