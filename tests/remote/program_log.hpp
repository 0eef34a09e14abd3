// The program's standard error, drained as it comes (from a copy of the
// descriptor) so the pipe never fills; tests wait for a text to appear. The
// drain ends when the program has ended.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace korvale::testsupport {

class ProgramLog {
 public:
  explicit ProgramLog(int fd) : fd_(::dup(fd)) {
    reader_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        {
          std::lock_guard lock(mu_);
          text_.append(buf, static_cast<size_t>(n));
        }
        grew_.notify_all();
      }
    });
  }
  ~ProgramLog() {
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  ProgramLog(const ProgramLog&) = delete;
  ProgramLog& operator=(const ProgramLog&) = delete;

  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return text_.size();
  }
  // Whether `needle` appears after byte `from` within `limit`.
  bool await(const std::string& needle, std::size_t from, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return grew_.wait_for(lock, limit, [&] { return text_.find(needle, from) != std::string::npos; });
  }

 private:
  int fd_;
  std::mutex mu_;
  std::condition_variable grew_;
  std::string text_;
  std::thread reader_;
};

}  // namespace korvale::testsupport
