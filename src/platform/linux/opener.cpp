// The Linux opener: xdg-open (from xdg-utils) or KORVALE_BROWSER.
#include "platform/opener.hpp"

#include "util/children.hpp"
#include "util/spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/core.h>

extern char** environ;

namespace korvale::platform::opener {

namespace {

constexpr std::chrono::milliseconds kLimit{30000};

std::mutex g_mu;
std::string g_override;

std::string file_name(const std::string& program) {
  auto slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace

std::string opener() {
  {
    std::lock_guard lock(g_mu);
    if (!g_override.empty()) return g_override;
  }
  if (const char* v = std::getenv("KORVALE_BROWSER"); v && *v) return v;
  return "xdg-open";
}

void set_opener(std::string program) {
  std::lock_guard lock(g_mu);
  g_override = std::move(program);
}

std::expected<void, OpenError> open_url(std::string_view url) {
  const std::string program = opener();
  const std::string name = file_name(program);
  std::string arg(url);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), arg.data(), nullptr};
  pid_t pid = 0;
  // A group of its own, so that the time limit and the exit end what it
  // starts too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  // No signal blocked and each at its default, whatever this process blocks.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  int rc = util::spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(OpenError{OpenError::Kind::Start, name, std::strerror(rc)});
  util::children::track(pid, true);

  const util::ExitWait waited = util::wait_exit(pid, kLimit);
  if (waited.error != 0)
    return std::unexpected(OpenError{OpenError::Kind::Start, name, std::strerror(waited.error)});
  if (!waited.ended) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    (void)util::children::reap(pid);
    return std::unexpected(
        OpenError{OpenError::Kind::Start, name, fmt::format("timed out after {} ms", kLimit.count())});
  }
  const int status = waited.status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string detail = WIFSIGNALED(status) ? fmt::format("signal: {}", WTERMSIG(status))
                                           : fmt::format("exit status: {}", WEXITSTATUS(status));
  return std::unexpected(OpenError{OpenError::Kind::Exit, name, std::move(detail)});
}

}  // namespace korvale::platform::opener
