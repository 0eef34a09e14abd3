// The start-up benchmark's baseline: a native daemon that does nothing but
// announce it is ready and idle until asked to stop. Built with the same
// compiler, flags and C++ runtime as the program.
#include <csignal>
#include <cstdio>

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  std::fputs("[korvale] ready\n", stderr);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
