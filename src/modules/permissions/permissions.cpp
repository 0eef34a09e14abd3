#include "modules/permissions/permissions.hpp"

#include <chrono>
#include <mutex>

#include <fmt/core.h>

#include "framework/process.hpp"
#include "framework/transport.hpp"
#include "platform/permissions.hpp"

namespace korvale::permissions {

namespace {

namespace pp = platform::permissions;

constexpr std::chrono::milliseconds kOpenerLimit{30000};

std::mutex g_opener_mu;
#ifdef __APPLE__
std::string g_opener = "/usr/bin/open";
#else
std::string g_opener = "xdg-open";
#endif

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

void set_opener(std::string program) {
  std::lock_guard lock(g_opener_mu);
  g_opener = std::move(program);
}

std::string opener() {
  std::lock_guard lock(g_opener_mu);
  return g_opener;
}

Result<void> open_settings_pane(std::string_view url) {
  const std::string program = opener();
  fw::process::Options opts;
  opts.timeout = kOpenerLimit;
  auto out = fw::process::run({program, std::string(url)}, opts);
  if (!out) {
    std::string reason = out.error();
    if (reason.starts_with(program + ": ")) reason.erase(0, program.size() + 2);
    return fail(fmt::format("open: {}", reason));
  }
  if (!out->success()) return fail(fmt::format("open exited with {}", out->status_text()));
  return {};
}

Result<void> open_microphone_settings() { return open_settings_pane(kMicrophonePane); }
Result<void> open_accessibility_settings() { return open_settings_pane(kAccessibilityPane); }
Result<void> open_screen_recording_settings() { return open_settings_pane(kScreenRecordingPane); }

void register_platform_inputs() {
  fw::transport::register_platform_input("permissions", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    if (!args.is_object()) return fail("permissions input: expected an object of booleans");
    std::vector<std::pair<pp::Permission, bool>> changes;
    for (const auto& [key, value] : args.items()) {
      auto p = pp::from_name(key);
      if (!p) return fail(fmt::format("permissions input: unknown permission {}", key));
      if (!value.is_boolean()) return fail(fmt::format("permissions input: {} must be a boolean", key));
      changes.emplace_back(*p, value.get<bool>());
    }
    for (const auto& [p, granted] : changes) pp::set_granted(p, granted);
    return permissions_status().to_json();
  });
}

}  // namespace korvale::permissions
