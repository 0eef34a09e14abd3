#include "modules/account/net_state/net_state.hpp"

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

namespace {
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SendPermit::~SendPermit() {
  if (!probe_) return;
  probe_->last_probe_end_ms.store(steady_ms());
  probe_->in_flight.store(false);
}

std::optional<SendPermit> may_send(const fw::AppHandle& app) {
  if (IS_ONLINE.load()) return SendPermit(nullptr);
  auto& probe = app.state_or_default<ProbeState>();
  if (probe.due.load()) {
    bool idle = false;
    if (!probe.in_flight.compare_exchange_strong(idle, true)) return std::nullopt;
    probe.due.store(false);
    return SendPermit(&probe);
  }
  const std::int64_t after = probe.after_ms.load();
  // A wall clock set back since the change counts as time passed.
  const std::int64_t since_change = now_ms() - LAST_CHANGED_AT_MS.load();
  if (since_change >= 0 && since_change < after) return std::nullopt;
  const std::int64_t last_end = probe.last_probe_end_ms.load();
  if (last_end != std::numeric_limits<std::int64_t>::min() && steady_ms() - last_end < after) return std::nullopt;
  bool idle = false;
  if (!probe.in_flight.compare_exchange_strong(idle, true)) return std::nullopt;
  return SendPermit(&probe);
}

void request_probe(const fw::AppHandle& app) {
  if (IS_ONLINE.load()) return;
  app.state_or_default<ProbeState>().due.store(true);
}

void set_probe_after(const fw::AppHandle& app, std::chrono::milliseconds after) {
  app.state_or_default<ProbeState>().after_ms.store(after.count());
}

void reset_for_tests() {
  IS_ONLINE.store(true);
  LAST_CHANGED_AT_MS.store(0);
  APP_HANDLE.reset();
}

}  // namespace korvale::net_state
