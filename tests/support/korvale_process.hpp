// Drives the real program from outside: start it in the current environment,
// read its standard error, talk to its IPC socket, wait for its exit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "framework/transport.hpp"

namespace korvale::testsupport {

struct Proc {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error
};

inline std::string korvale_bin() { return std::string(KORVALE_BIN_DIR) + "/korvale"; }

// A program started by a test never reaches the real backend: unless the
// test points KORVALE_BACKEND_URL somewhere (a fake backend), it gets a
// loopback port where nothing listens.
inline Proc spawn(const std::string& bin, const std::vector<std::string>& args = {}) {
  ::setenv("KORVALE_BACKEND_URL", "http://127.0.0.1:9", 0);
  int o[2], e[2];
  if (::pipe(o) != 0 || ::pipe(e) != 0) return {};
  // Built before fork: the child of a threaded process must not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(o[1], 1);
    ::dup2(e[1], 2);
    ::close(o[0]), ::close(o[1]), ::close(e[0]), ::close(e[1]);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(o[1]);
  ::close(e[1]);
  return {pid, o[0], e[0]};
}

// Reads `fd` until `needle` appears, the stream ends or `limit` passes.
inline std::string read_until(int fd, const std::string& needle,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while ((needle.empty() || out.find(needle) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Exit status, or 128 + signal; -1 when the process is still running after `limit`.
inline int wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(20000);
  }
  return -1;
}

// One connection to the IPC socket, speaking its JSON lines.
class SocketClient {
 public:
  static std::optional<SocketClient> connect() {
    auto path = fw::transport::socket_path();
    if (!path) return std::nullopt;
    auto fd = fw::transport::connect(*path);
    if (!fd) return std::nullopt;
    return SocketClient(*fd);
  }
  SocketClient(SocketClient&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }
  ~SocketClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool send(const Json& msg) { return send_line(fw::transport::to_line(msg)); }
  // One message already written as a JSON line (without its line feed).
  bool send_line(std::string line) {
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next message, or nullopt after `limit`.
  std::optional<Json> next(std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return Json::parse(line, nullptr, false);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char b[4096];
      ssize_t n = ::read(fd_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  // Waits for the message with this id, or for an event of this name.
  std::optional<Json> next_matching(const std::string& key, const Json& value,
                                    std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto m = next(std::chrono::seconds(1));
      if (m && m->is_object() && m->contains(key) && (*m)[key] == value) return m;
    }
    return std::nullopt;
  }

 private:
  explicit SocketClient(int fd) : fd_(fd) {}
  int fd_;
  std::string buf_;
};

// Waits until the socket accepts a connection (the program is ready).
inline std::optional<SocketClient> connect_when_ready(std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto c = SocketClient::connect()) return c;
    ::usleep(50000);
  }
  return std::nullopt;
}

}  // namespace korvale::testsupport
