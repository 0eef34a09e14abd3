#include "modules/remote/input.hpp"

#include <thread>


namespace korvale::remote::input {

// ---- Names ---------------------------------------------------------------------

std::string_view kind_name(GestureKind kind) { return util::enum_name(kind); }

std::string_view kind_debug(GestureKind kind) {
  switch (kind) {
    case GestureKind::MissionControl: return "MissionControl";
    case GestureKind::AppExpose: return "AppExpose";
    case GestureKind::SpaceLeft: return "SpaceLeft";
    case GestureKind::SpaceRight: return "SpaceRight";
    case GestureKind::ShowDesktop: return "ShowDesktop";
    case GestureKind::Launchpad: return "Launchpad";
  }
  return "";
}

std::string_view route_name(GestureRoute route) {
  switch (route) {
    case GestureRoute::Dock: return "dock";
    case GestureRoute::Native: return "native";
    case GestureRoute::SkyLight: return "skylight";
    case GestureRoute::None: return "none";
  }
  return "none";
}

protocol::host::GestureAck GestureAck::to_message() const {
  return protocol::host::GestureAck{std::string(kind_name(kind)), ok, std::string(route_name(route)), reason};
}

// ---- Reading -------------------------------------------------------------------

Result<InputMessage> read_input_message(std::string_view text) {
  return protocol::read_tagged<InputMessage>(text);
}

std::string_view tag_of(const InputMessage& m) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::tag; }, m);
}

// ---- Time ------------------------------------------------------------------------

namespace {
std::mutex g_clock_mu;
Clock g_clock;
}  // namespace

void set_clock(Clock clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

std::chrono::steady_clock::time_point now() {
  std::function<std::chrono::steady_clock::time_point()> fn;
  {
    std::lock_guard lock(g_clock_mu);
    fn = g_clock.now;
  }
  return fn ? fn() : std::chrono::steady_clock::now();
}

void sleep_for(std::chrono::milliseconds d) {
  std::function<void(std::chrono::milliseconds)> fn;
  {
    std::lock_guard lock(g_clock_mu);
    fn = g_clock.sleep;
  }
  if (fn)
    fn(d);
  else
    std::this_thread::sleep_for(d);
}

}  // namespace korvale::remote::input

