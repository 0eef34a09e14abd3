// The child processes this process waits for, so that the exit can end them.
//
// A child that a caller starts and waits on (a tool, the link opener) is
// tracked from its start until it is reaped. When the process is about to end,
// `end_all` sends each tracked child (with its process group when it leads
// one) SIGTERM, then SIGKILL after a short grace, and waits until their
// waiters have reaped them, so none outlives us and none is left a zombie.
// Each waiter then sees its child end by a signal, which its caller already
// reports as a failed run.
//
// A tracked child is reaped only through `reap` / `wait_exit` (util/spawn.hpp),
// which take it off the list under the same lock that `end_all` signals
// under, so a signal never reaches a reused process id. Thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <stop_token>

namespace korvale::util::children {

// Tracks `pid`; `group`: it leads its own process group, which is signalled
// as a whole. A child tracked after `end_all` began is killed at once.
void track(pid_t pid, bool group);

// Reaps `pid` (blocking until it ends), taking it off the list; answers its
// wait status (0 when it cannot be had).
int reap(pid_t pid);

// Ends every tracked child: SIGTERM, then SIGKILL to those still tracked after
// `grace`; answers once all are reaped, or after a further `grace`. Later
// `track` calls kill their child at once.
void end_all(std::chrono::milliseconds grace);

// How many are tracked now.
std::size_t count();

// Reaps `pid`, which has ended already (found with WNOWAIT), taking it off
// the list; answers the waitpid result and fills `status`.
pid_t reap_ended(pid_t pid, int* status);

}  // namespace korvale::util::children

namespace korvale::util {

// The process-wide stop: requested once, when the process is about to end,
// and never withdrawn. Waits with no application at hand (a request of the
// HTTP client, a child of the platform layer) watch it.
std::stop_token process_stop();
void request_process_stop();

}  // namespace korvale::util
