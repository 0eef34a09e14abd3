// Starting child processes safely from a program with many threads.
#pragma once

#include <spawn.h>
#include <sys/types.h>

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

}  // namespace korvale::util
