// The real program in a fresh HOME with one raw connection to its IPC socket,
// and the line I/O a bare baseline server shares with it. For benchmarks that
// time single lines through the socket against a baseline in the same run.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/korvale_process.hpp"
#include "temp_home.hpp"

namespace korvale::bench {

using BenchClock = std::chrono::steady_clock;

inline double us_since(BenchClock::time_point t) {
  return std::chrono::duration<double, std::micro>(BenchClock::now() - t).count();
}

// The value at fraction `q` (0..1) of the sorted samples.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A line and its line feed in one gathered write where the socket takes it
// (as a client that writes whole lines does), without copying the line.
inline bool write_line(int fd, std::string_view line) {
  static constexpr char kFeed = '\n';
  std::size_t done = 0;
  const std::size_t total = line.size() + 1;
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < line.size()) parts[count++] = {const_cast<char*>(line.data() + done), line.size() - done};
    parts[count++] = {const_cast<char*>(&kFeed), 1};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Blocking reads of whole lines from one descriptor.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line feed; nullopt when the stream ends.
  std::optional<std::string> next() {
    for (;;) {
      if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      char b[65536];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t scanned_ = 0;
};

// The program, started in a temporary HOME with its own runtime folder.
class RealProgram {
 public:
  RealProgram() {
    home_ = enter_temp_home();
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    proc_ = testsupport::spawn(testsupport::korvale_bin());
    (void)testsupport::read_until(proc_.err, "ready");
    auto path = fw::transport::socket_path();
    for (int i = 0; path && i < 400 && fd_ < 0; ++i) {
      if (auto fd = fw::transport::connect(*path)) fd_ = *fd;
      else ::usleep(50000);
    }
    if (fd_ >= 0) reader_.emplace(fd_);
  }
  ~RealProgram() {
    if (fd_ >= 0) ::close(fd_);
    if (proc_.pid > 0) {
      ::kill(proc_.pid, SIGTERM);
      if (testsupport::wait_exit(proc_.pid) < 0) proc_.end();
      proc_.pid = -1;
    }
    if (proc_.err >= 0) ::close(proc_.err);
    if (proc_.out >= 0) ::close(proc_.out);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  RealProgram(const RealProgram&) = delete;
  RealProgram& operator=(const RealProgram&) = delete;

  bool ok() const { return reader_.has_value(); }
  pid_t pid() const { return proc_.pid; }
  const std::filesystem::path& home() const { return home_; }

  // Sends one line (the line feed is added) and answers the next line read.
  std::optional<std::string> round_trip(std::string_view line) {
    if (!reader_ || !write_line(fd_, line)) return std::nullopt;
    return reader_->next();
  }
  // One command with JSON arguments; its whole reply.
  Json call(const std::string& command, Json args) {
    auto r = round_trip(fw::transport::to_line(Json{{"id", 0}, {"command", command}, {"args", std::move(args)}}));
    return r ? Json::parse(*r, nullptr, false) : Json{{"error", "no reply"}};
  }

 private:
  std::filesystem::path home_;
  testsupport::Proc proc_;
  int fd_ = -1;
  std::optional<LineReader> reader_;
};

}  // namespace korvale::bench
