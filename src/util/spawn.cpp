#include "util/spawn.hpp"

#include "util/children.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace korvale::util {

namespace {

int spawn_retrying(pid_t* pid, const char* program, posix_spawn_file_actions_t* fa, const posix_spawnattr_t* attr,
                   char* const argv[], char* const envp[], int first_closed) {
  // After the caller's actions, so what they set up is in place before the rest closes.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(fa, first_closed < 3 ? 3 : first_closed); rc != 0) return rc;
  int rc = ETXTBSY;
  for (int attempt = 0; attempt < 50 && rc == ETXTBSY; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rc = ::posix_spawnp(pid, program, fa, attr, argv, envp);
  }
  return rc;
}

}  // namespace

int spawnp(pid_t* pid, const char* program, posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
           char* const argv[], char* const envp[], int first_closed) {
  if (actions) return spawn_retrying(pid, program, actions, attr, argv, envp, first_closed);
  posix_spawn_file_actions_t own;
  posix_spawn_file_actions_init(&own);
  const int rc = spawn_retrying(pid, program, &own, attr, argv, envp, first_closed);
  posix_spawn_file_actions_destroy(&own);
  return rc;
}

ExitWait wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  // Readable once the child has ended.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ExitWait out;
  for (;;) {
    // Looked at without reaping; the reap takes the child off the list of
    // those the exit ends (util/children.hpp) under that list's lock.
    siginfo_t info{};
    const int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (w < 0 && errno != EINTR) {
      out.error = errno;
      int ignored = 0;
      (void)children::reap_ended(pid, &ignored);
      break;
    }
    if (w == 0 && info.si_pid == pid) {
      int status = 0;
      const pid_t r = children::reap_ended(pid, &status);
      if (r == pid) {
        out.ended = true;
        out.status = status;
        break;
      }
      if (r < 0 && errno != EINTR) {
        out.error = errno;
        break;
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    } else {
      // A kernel without process descriptors: look again shortly.
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(10)));
    }
  }
  if (fd >= 0) ::close(fd);
  return out;
}

}  // namespace korvale::util
