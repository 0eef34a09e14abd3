// The privacy-permission commands' bodies.
#include "lib/commands/bodies.hpp"
#include "modules/permissions/permissions.hpp"

namespace korvale::permissions {

namespace {

template <auto F>
auto result() {
  using R = decltype(F());
  if constexpr (std::is_void_v<R>)
    return +[]() -> Result<void> {
      F();
      return {};
    };
  else
    return +[]() -> Result<R> { return F(); };
}

}  // namespace

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::check_microphone_authorized>(result<&check_microphone_authorized>());
  t.set<cmd::check_screen_recording_authorized>(result<&check_screen_recording_authorized>());
  t.set<cmd::check_accessibility_trusted>(result<&check_accessibility_trusted>());
  t.set<cmd::check_post_event_authorized>(result<&check_post_event_authorized>());
  t.set<cmd::permissions_status>(result<&permissions_status>());
  t.set<cmd::request_microphone_access>(result<&request_microphone_access>());
  t.set<cmd::request_screen_recording_access>(result<&request_screen_recording_access>());
  t.set<cmd::request_accessibility_access>(result<&request_accessibility_access>());
  t.set<cmd::request_post_event_access>(result<&request_post_event_access>());
  t.set<cmd::open_microphone_settings>(&open_microphone_settings);
  t.set<cmd::open_accessibility_settings>(&open_accessibility_settings);
  t.set<cmd::open_screen_recording_settings>(&open_screen_recording_settings);
}

}  // namespace korvale::permissions
