// The test phone (build/bin/korvale-phone) as a child process: lines typed
// into its standard input go out on the data channel; its standard output is
// read line by line on a thread of its own, so tests can wait for a line
// (woken by each line as it arrives).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/korvale_process.hpp"

namespace korvale::testsupport {

class PhoneProcess {
 public:
  // `args` after the program name; its diagnostics go to /dev/null.
  explicit PhoneProcess(std::vector<std::string> args = {"--hub", "0", "--seconds", "120"}) {
    const std::string bin = std::string(KORVALE_BIN_DIR) + "/korvale-phone";
    args.insert(args.begin(), bin);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]), ::close(in[1]);
      return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test process
      if (::getppid() != parent) ::_exit(127);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 2);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      std::string buf;
      char chunk[4096];
      for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        buf.append(chunk, static_cast<size_t>(n));
        for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
          {
            std::lock_guard lock(mu_);
            lines_.push_back(buf.substr(0, nl));
          }
          grew_.notify_all();
        }
      }
      ::close(fd);
      {
        std::lock_guard lock(mu_);
        ended_ = true;
      }
      grew_.notify_all();
    });
  }
  ~PhoneProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (wait_exit(pid_, std::chrono::seconds(5)) < 0) {
        ::kill(pid_, SIGKILL);
        wait_exit(pid_, std::chrono::seconds(5));
      }
    }
    if (reader_.joinable()) reader_.join();
  }
  PhoneProcess(const PhoneProcess&) = delete;
  PhoneProcess& operator=(const PhoneProcess&) = delete;

  // One line for the data channel.
  bool send(const std::string& message) {
    const std::string line = message + "\n";
    return in_ >= 0 && ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // The first line starting with `prefix` after the first `skip` lines, waited for.
  std::optional<std::string> await(const std::string& prefix, size_t skip = 0,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    grew_.wait_for(lock, limit, [&] {
      for (; skip < lines_.size(); ++skip)
        if (lines_[skip].starts_with(prefix)) {
          found = lines_[skip];
          return true;
        }
      return ended_;
    });
    return found;
  }
  size_t line_count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines starting with `prefix`, in order.
  std::vector<std::string> lines_with(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  // Data-channel messages received after line `skip`, in order.
  std::vector<std::string> dc_after(size_t skip) {
    std::vector<std::string> out;
    const auto all = lines();
    for (size_t i = skip; i < all.size(); ++i)
      if (all[i].starts_with("dc ")) out.push_back(all[i].substr(3));
    return out;
  }
  // Everything it printed so far, for failure messages.
  std::string transcript() {
    std::string out;
    for (auto& l : lines()) out += l + "\n";
    return out;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable grew_;  // a line arrived, or the output ended
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace korvale::testsupport
