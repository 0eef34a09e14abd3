// Drives the real program from outside: start it in the current environment,
// read its standard error, talk to its IPC socket, wait for its exit.
//
// A started program never outlives its test: `Proc` owns it. The program runs
// in a process group of its own and dies with the test process
// (PR_SET_PDEATHSIG); when the `Proc` goes (a failed assertion included) the
// whole group is killed and the program reaped, unless the test reaped it
// already. What the program started in a session of its own (a relaunch) is
// found by the test's temporary HOME and killed too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/result.hpp"
#include "framework/transport.hpp"

namespace korvale::testsupport {

inline std::string korvale_bin() { return std::string(KORVALE_BIN_DIR) + "/korvale"; }

// Kills every instance of the program whose environment has HOME=`home` and
// that is not a child of this process (those belong to their `Proc`): a
// relaunched program, a second instance. Answers how many there were.
inline int kill_programs_with_home(const std::string& home) {
  const std::string needle = "HOME=" + home;
  std::error_code ec;
  const auto program = std::filesystem::weakly_canonical(korvale_bin(), ec);
  int killed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    std::error_code exe_ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", exe_ec) != program) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + paren + 1, " %c %ld", &state, &ppid) != 2 || ppid == ::getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < env.size();) {
      const size_t end = env.find('\0', at);
      const size_t len = (end == std::string::npos ? env.size() : end) - at;
      if (env.compare(at, len, needle) == 0) {
        if (::kill(pid, SIGKILL) == 0) ++killed;
        break;
      }
      at += len + 1;
    }
  }
  return killed;
}

// Ends the program instances a test left behind under its temporary HOME
// (support/temp_home.hpp); nothing when HOME is not such a folder.
inline void kill_leftovers_of_this_home() {
  const char* home = ::getenv("HOME");
  if (!home || std::string_view(home).rfind("/tmp/korvale-test-", 0) != 0) return;
  kill_programs_with_home(home);
}

struct Proc {
  pid_t pid = -1;
  int out = -1;  // standard output (closed by the test)
  int err = -1;  // standard error (closed by the test)

  Proc() = default;
  Proc(pid_t pid, int out, int err) : pid(pid), out(out), err(err) {}
  Proc(Proc&& o) noexcept : pid(std::exchange(o.pid, -1)), out(o.out), err(o.err) {}
  Proc& operator=(Proc&& o) noexcept {
    if (this != &o) {
      end();
      pid = std::exchange(o.pid, -1);
      out = o.out;
      err = o.err;
    }
    return *this;
  }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;
  ~Proc() {
    const bool owned = pid > 0;
    end();
    if (owned) kill_leftovers_of_this_home();
  }

  // Kills the program's process group and reaps the program, unless the test
  // has reaped it already (then its group id may belong to someone else).
  void end() {
    if (pid <= 0) return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      // Running or a zombie: either way the group id is still ours.
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
  }
};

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
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the test ended while we started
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
  SocketClient(SocketClient&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)), scanned_(o.scanned_) { o.fd_ = -1; }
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
      // A long line is searched for its end once, not from its start on every read.
      if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return Json::parse(line, nullptr, false);
      }
      scanned_ = buf_.size();
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char b[65536];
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
  std::size_t scanned_ = 0;  // buf_ holds no line feed before this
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
