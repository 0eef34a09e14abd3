#include "modules/remote/input/input.hpp"

#include <thread>

#include "modules/remote/host_app.hpp"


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

Services Services::defaults() {
  return Services{
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .release_timer =
          [](std::chrono::milliseconds after, std::function<void()> release) {
            if (auto app = host_app::current()) {
              app->runtime().run_after(after, std::move(release));
              return;
            }
            // No application to keep a timer (a module used on its own): the
            // caller waits the delay out itself.
            std::this_thread::sleep_for(after);
            release();
          },
  };
}

std::chrono::steady_clock::time_point now() { return host_app::services_or_defaults<Services>().now(); }

void sleep_for(std::chrono::milliseconds d) { host_app::services_or_defaults<Services>().sleep(d); }

}  // namespace korvale::remote::input

