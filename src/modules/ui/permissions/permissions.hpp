// Privacy permissions: the checks, the combined status, the requests and the
// openers of the system settings panes where the user grants them.
//
// Checks and requests ask the platform layer (platform/permissions.hpp) and
// never fail; a request answers the state at the moment of the call. The
// pane openers run the process's opener (platform/opener.hpp) with the pane's
// link and block until it ends (at most 30 s). Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace korvale::fw {
class AppHandle;
}  // namespace korvale::fw

namespace korvale::permissions {

// Reply of `permissions_status`: four booleans in this order.
struct PermissionsStatus {
  bool microphone = false;
  bool screen_recording = false;
  bool accessibility = false;
  bool post_event = false;
  Json to_json() const;
};

inline constexpr std::string_view kMicrophonePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr std::string_view kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view kScreenRecordingPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

// The command bodies.
bool check_microphone_authorized();
bool check_screen_recording_authorized();
bool check_accessibility_trusted();
bool check_post_event_authorized();
PermissionsStatus permissions_status();
void request_microphone_access();
bool request_screen_recording_access();
bool request_accessibility_access();
bool request_post_event_access();
Result<void> open_microphone_settings();
Result<void> open_accessibility_settings();
Result<void> open_screen_recording_settings();

// Runs the opener with `url`. Errors: "open: {reason}" when it cannot be
// started (or does not end within the limit), "open exited with {status}"
// ("exit status: N" / "signal: N") when it fails.
Result<void> open_settings_pane(std::string_view url);

// Registers the transport's "permissions" input: {"microphone": bool,
// "screen_recording": bool, "accessibility": bool, "post_event": bool} (any
// subset) grants or denies; answers the resulting status. An unknown name or
// a value that is not a boolean changes nothing and is an error. "secure_input":
// bool switches secure keyboard entry on or off.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::permissions
