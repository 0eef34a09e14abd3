#include "modules/net_state/net_state.hpp"

#include <chrono>

namespace korvale::net_state {

Json NetState::to_json() const {
  Json j = Json::object();
  j["is_online"] = is_online;
  j["last_changed_at_ms"] = last_changed_at_ms;
  return j;
}

namespace {
int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;  // a clock set before 1970
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}
}  // namespace

void set_online(bool online) {
  bool previous = IS_ONLINE.exchange(online);
  if (previous == online) return;
  LAST_CHANGED_AT_MS.store(now_ms());
  auto weak = APP_HANDLE.get();
  if (!weak) return;
  auto app = weak->upgrade();
  if (!app) return;
  app->emit("net://changed", NetState{online, LAST_CHANGED_AT_MS.load()}.to_json());
}

NetState current() { return NetState{IS_ONLINE.load(), LAST_CHANGED_AT_MS.load()}; }

NetState net_state_get() { return current(); }

void reset_for_tests() {
  IS_ONLINE.store(true);
  LAST_CHANGED_AT_MS.store(0);
  APP_HANDLE.reset();
}

}  // namespace korvale::net_state
