// Wires the privacy-permission commands' bodies.
#include "lib/commands/bodies.hpp"
#include "modules/ui/permissions/permissions.hpp"

namespace korvale_lib::commands {

namespace {

// Lifts a plain probe (no Result) into a body.
template <auto F>
auto result() {
  using R = decltype(F());
  if constexpr (std::is_void_v<R>)
    return +[]() -> korvale::Result<void> {
      F();
      return {};
    };
  else
    return +[]() -> korvale::Result<R> { return F(); };
}

}  // namespace

void install_permissions(BodyTable& t) {
  namespace p = korvale::permissions;
  t.set<cmd::check_microphone_authorized>(result<&p::check_microphone_authorized>());
  t.set<cmd::check_screen_recording_authorized>(result<&p::check_screen_recording_authorized>());
  t.set<cmd::check_accessibility_trusted>(result<&p::check_accessibility_trusted>());
  t.set<cmd::check_post_event_authorized>(result<&p::check_post_event_authorized>());
  t.set<cmd::permissions_status>(result<&p::permissions_status>());
  t.set<cmd::request_microphone_access>(result<&p::request_microphone_access>());
  t.set<cmd::request_screen_recording_access>(result<&p::request_screen_recording_access>());
  t.set<cmd::request_accessibility_access>(result<&p::request_accessibility_access>());
  t.set<cmd::request_post_event_access>(result<&p::request_post_event_access>());
  t.set<cmd::open_microphone_settings>(&p::open_microphone_settings);
  t.set<cmd::open_accessibility_settings>(&p::open_accessibility_settings);
  t.set<cmd::open_screen_recording_settings>(&p::open_screen_recording_settings);
}

}  // namespace korvale_lib::commands
