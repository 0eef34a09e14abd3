#include "util/spawn.hpp"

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

}  // namespace korvale::util
