// Starting child processes safely from a program with many threads.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>

namespace korvale::util {

// posix_spawnp for every child we start. The child keeps only standard input,
// output and error (plus what `actions` sets up), so it never holds on to a
// descriptor another thread has open, such as a script being written. A
// program that is busy for writing (ETXTBSY: another thread's child still
// holds the write end it inherited while starting) is tried again for up to
// half a second. `actions` (which gains the closing step) and `attr` may be
// null. `first_closed` (at least 3) keeps the descriptors below it that the
// actions set up for the child. Answers 0 or an error number.
int spawnp(pid_t* pid, const char* program, posix_spawn_file_actions_t* actions,
           const posix_spawnattr_t* attr, char* const argv[], char* const envp[], int first_closed = 3);

// What waiting for a child found: `ended` with its wait status; or, not
// ended, `error` (an error number; 0: it still runs after the limit).
struct ExitWait {
  bool ended = false;
  int status = 0;
  int error = 0;
};

// Waits at most `limit` for the child `pid` to end and reaps it when it does
// (a child still running is left alone). Sleeps on the child's process
// descriptor, so the caller wakes the moment the child ends.
ExitWait wait_exit(pid_t pid, std::chrono::milliseconds limit);

}  // namespace korvale::util
