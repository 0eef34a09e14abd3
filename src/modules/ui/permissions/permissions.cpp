#include "modules/ui/permissions/permissions.hpp"

#include <fmt/core.h>

#include "framework/transport.hpp"
#include "platform/opener.hpp"
#include "platform/permissions.hpp"

namespace korvale::permissions {

namespace {

namespace pp = platform::permissions;

}  // namespace

Json PermissionsStatus::to_json() const {
  Json j = Json::object();
  j["microphone"] = microphone;
  j["screen_recording"] = screen_recording;
  j["accessibility"] = accessibility;
  j["post_event"] = post_event;
  return j;
}

bool check_microphone_authorized() { return pp::microphone_status() == pp::MicrophoneStatus::Authorized; }
bool check_screen_recording_authorized() { return pp::screen_capture_preflight(); }
bool check_accessibility_trusted() { return pp::accessibility_trusted(); }
bool check_post_event_authorized() { return pp::post_event_preflight(); }

PermissionsStatus permissions_status() {
  PermissionsStatus s;
  s.microphone = check_microphone_authorized();
  s.screen_recording = check_screen_recording_authorized();
  s.accessibility = check_accessibility_trusted();
  s.post_event = check_post_event_authorized();
  return s;
}

void request_microphone_access() { pp::request_microphone(); }
bool request_screen_recording_access() { return pp::request_screen_capture(); }
bool request_accessibility_access() { return pp::request_accessibility(); }
bool request_post_event_access() { return pp::request_post_event(); }

Result<void> open_settings_pane(std::string_view url) {
  auto r = platform::opener::open_url(url);
  if (r) return {};
  if (r.error().kind == platform::opener::OpenError::Kind::Start) return fail(fmt::format("open: {}", r.error().detail));
  return fail(fmt::format("open exited with {}", r.error().detail));
}

Result<void> open_microphone_settings() { return open_settings_pane(kMicrophonePane); }
Result<void> open_accessibility_settings() { return open_settings_pane(kAccessibilityPane); }
Result<void> open_screen_recording_settings() { return open_settings_pane(kScreenRecordingPane); }

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "permissions", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    if (!args.is_object()) return fail("permissions input: expected an object of booleans");
    std::vector<std::pair<pp::Permission, bool>> changes;
    std::optional<bool> secure_input;
    for (const auto& [key, value] : args.items()) {
      if (key == "secure_input") {
        if (!value.is_boolean()) return fail("permissions input: secure_input must be a boolean");
        secure_input = value.get<bool>();
        continue;
      }
      auto p = pp::from_name(key);
      if (!p) return fail(fmt::format("permissions input: unknown permission {}", key));
      if (!value.is_boolean()) return fail(fmt::format("permissions input: {} must be a boolean", key));
      changes.emplace_back(*p, value.get<bool>());
    }
    for (const auto& [p, granted] : changes) pp::set_granted(p, granted);
    if (secure_input) pp::set_secure_input(*secure_input);
    return permissions_status().to_json();
  });
}

}  // namespace korvale::permissions
