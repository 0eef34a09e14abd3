// Spaces (virtual desktops) and the Dock's gesture notifications.
//
// `SpacesApi` is the private interface through which the system lists the
// Spaces of each display and makes one current, optionally behind a screen
// transition. It is loaded once per process and may be absent: `api()` then
// answers nullptr. On Linux there is no such interface, so `api()` answers
// nullptr unless a test installed a scripted one (`testing::install`).
//
// The Dock notifications (`DockNotifier`) ask the Dock to open Mission Control, the
// application windows, the desktop or Launchpad; they are fire-and-forget.
// On Linux each is recorded (read back through `testing::dock_notifications`).
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvale::platform::spaces {

// What a screen transition looks like.
struct TransitionOptions {
  int32_t reserved = 0;
  int32_t type = 0;     // 4: a slide
  int32_t option = 0;   // 1 left, 2 right
  uint32_t window = 0;  // 0: the whole screen
  bool background_colour = false;
  bool operator==(const TransitionOptions&) const = default;
};

class SpacesApi {
 public:
  virtual ~SpacesApi() = default;
  // The connection every other call uses.
  virtual int32_t main_connection_id() = 0;
  // The identifier of the display with the active menu bar; none when unknown.
  virtual std::optional<std::string> active_menu_bar_display_identifier(int32_t connection) = 0;
  // The Spaces of every display: an array of dictionaries, each with
  // "Display Identifier" (text), "Spaces" (array of dictionaries with
  // "ManagedSpaceID") and "Current Space" (a dictionary with "ManagedSpaceID");
  // none when the system gives nothing.
  virtual std::optional<Json> managed_display_spaces(int32_t connection) = 0;
  // Makes `space` current on the display with this identifier.
  virtual void set_current_space(int32_t connection, const std::string& display, int64_t space) = 0;

  // Screen transitions: only when all three functions exist.
  virtual bool has_transitions() const = 0;
  // 0 on success, with the new transition in `handle`.
  virtual int32_t new_transition(int32_t connection, const TransitionOptions& options, int32_t* handle) = 0;
  virtual void invoke_transition(int32_t connection, int32_t handle, double seconds) = 0;
  virtual void release_transition(int32_t connection, int32_t handle) = 0;
};

// The process's interface; nullptr when absent.
std::shared_ptr<SpacesApi> api();

// The UUID text of a display (the system's stable identifier of it), as the
// Spaces dictionaries name displays; none when the display is not active.
std::optional<std::string> display_uuid(uint32_t display_id);

// The Dock's notifications ("com.apple.expose.awake", …): sent, never
// answered.
class DockNotifier {
 public:
  virtual ~DockNotifier() = default;
  virtual void send(std::string_view name) = 0;
};

// The process's notifier.
DockNotifier& dock();

namespace testing {
// Installs (or, with nullptr, removes) the interface `api()` answers.
void install(std::shared_ptr<SpacesApi> api);
// The Dock notifications sent since the last reset, in order.
std::vector<std::string> dock_notifications();
// No interface, no notifications.
void reset();
}  // namespace testing

}  // namespace korvale::platform::spaces
