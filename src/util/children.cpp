#include "util/children.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace korvale::util {

namespace {

std::stop_source& process_stop_source() {
  static std::stop_source source;
  return source;
}

}  // namespace

std::stop_token process_stop() { return process_stop_source().get_token(); }
void request_process_stop() { process_stop_source().request_stop(); }

}  // namespace korvale::util

namespace korvale::util::children {

namespace {

struct Entry {
  pid_t pid;
  bool group;
};

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Entry> live;
  bool ending = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: reapers may run during exit
  return *r;
}

void signal_entry(const Entry& e, int sig) {
  if (e.group) ::kill(-e.pid, sig);
  ::kill(e.pid, sig);
}

}  // namespace

void track(pid_t pid, bool group) {
  if (pid <= 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.live.push_back({pid, group});
  if (r.ending) signal_entry(r.live.back(), SIGKILL);
}

pid_t reap_ended(pid_t pid, int* status) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  pid_t got;
  while ((got = ::waitpid(pid, status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == pid || got < 0) {
    auto it = std::find_if(r.live.begin(), r.live.end(), [&](const Entry& e) { return e.pid == pid; });
    if (it != r.live.end()) {
      r.live.erase(it);
      r.cv.notify_all();
    }
  }
  return got;
}

int reap(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    // Waits for the end without reaping: the id stays ours until reap_ended.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      int status = 0;
      (void)reap_ended(pid, &status);  // not our child (any more): forget it
      return 0;
    }
    int status = 0;
    if (reap_ended(pid, &status) == pid) return status;
  }
}

void end_all(std::chrono::milliseconds grace) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.ending = true;
  for (const Entry& e : r.live) signal_entry(e, SIGTERM);
  if (r.cv.wait_for(lock, grace, [&] { return r.live.empty(); })) return;
  for (const Entry& e : r.live) signal_entry(e, SIGKILL);
  r.cv.wait_for(lock, grace, [&] { return r.live.empty(); });
}

std::size_t count() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.live.size();
}

}  // namespace korvale::util::children
