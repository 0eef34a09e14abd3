#include <cstdlib>
#include <mutex>
#include <vector>

#include "framework/transport_internal.hpp"

namespace korvale::fw::transport {

namespace detail {

namespace {

// -- live servers ---------------------------------------------------------------------

struct Running {
  std::mutex mu;
  std::vector<std::shared_ptr<Core>> servers;
};
Running& running() {
  static Running* r = new Running;  // never destroyed: used from the exit handler
  return *r;
}

}  // namespace

void forget_server(const Core* core) {
  std::vector<std::shared_ptr<Core>> gone;  // released outside the lock
  std::lock_guard lock(running().mu);
  auto& v = running().servers;
  for (auto it = v.begin(); it != v.end();) {
    if (it->get() == core) {
      gone.push_back(std::move(*it));
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}

void remember_server(std::shared_ptr<Core> core) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(stop_all); });
  std::lock_guard lock(running().mu);
  running().servers.push_back(std::move(core));
}

}  // namespace detail

using namespace detail;

void stop_all() {
  std::vector<std::shared_ptr<Core>> servers;
  {
    std::lock_guard lock(running().mu);
    servers.swap(running().servers);
  }
  for (auto& s : servers) s->stop();
}

}  // namespace korvale::fw::transport
