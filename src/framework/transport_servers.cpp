#include <mutex>
#include <vector>

#include "framework/transport_internal.hpp"

namespace korvale::fw::transport {

namespace detail {

namespace {

// -- live servers ---------------------------------------------------------------------

// The servers an app started and has not yet stopped. Each app has its own,
// kept as long as the app.
struct Running {
  std::mutex mu;
  std::vector<std::shared_ptr<Core>> servers;
};

}  // namespace

void forget_server(const AppHandle& app, const Core* core) {
  auto& r = app.state_or_default<Running>();
  std::vector<std::shared_ptr<Core>> gone;  // released outside the lock
  std::lock_guard lock(r.mu);
  for (auto it = r.servers.begin(); it != r.servers.end();) {
    if (it->get() == core) {
      gone.push_back(std::move(*it));
      it = r.servers.erase(it);
    } else {
      ++it;
    }
  }
}

void remember_server(const AppHandle& app, std::shared_ptr<Core> core) {
  auto& r = app.state_or_default<Running>();
  std::lock_guard lock(r.mu);
  r.servers.push_back(std::move(core));
}

}  // namespace detail

using namespace detail;

void stop_all(const AppHandle& app) {
  auto& r = app.state_or_default<Running>();
  std::vector<std::shared_ptr<Core>> servers;
  {
    std::lock_guard lock(r.mu);
    servers.swap(r.servers);
  }
  for (auto& s : servers) s->stop();
}

}  // namespace korvale::fw::transport
