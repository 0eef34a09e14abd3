// Starts the real program in a temporary HOME and checks it from outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <string>

#include "support/temp_home.hpp"

namespace {

struct Child {
  pid_t pid = -1;
  int err_fd = -1;
};

Child start_korvale() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string bin = std::string(KORVALE_BIN_DIR) + "/korvale";
    ::execl(bin.c_str(), "korvale", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads standard error until `needle` shows up or 20 s pass.
std::string read_until(int fd, const std::string& needle) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(Startup, LogsReadinessAndExitsCleanlyOnSigterm) {
  korvale::testsupport::TempHome home;
  for (int sig : {SIGTERM, SIGINT}) {
    Child c = start_korvale();
    std::string err = read_until(c.err_fd, "ready");
    EXPECT_NE(err.find("[korvale] Korvale 0.3.0 ready"), std::string::npos) << err;
    ::kill(c.pid, sig);
    EXPECT_EQ(wait_exit(c.pid), 0) << "signal " << sig;
    ::close(c.err_fd);
  }
}
