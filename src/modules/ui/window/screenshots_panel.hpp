// The screenshots panel ("screenshots-panel"): detached (shown on its own as a
// floating non-activating panel) or attached (hidden). One flag per app
// records which; every write of it is announced to all windows with
// "screenshots-panel://changed" (payload: the flag). The panel comes out in
// the bottom-right corner of the primary work area, follows drags, grows for
// editing and shrinks back, and its close button means "attach".
//
// All ordering goes through `window::native` (never activates the app).
// Geometry is in the framework's physical pixels. Thread-safe: the cells are
// atomics or mutex-guarded; the operations may run on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

namespace korvale::window::panels {

inline constexpr std::string_view PANEL_LABEL = "screenshots-panel";
inline constexpr std::string_view CHANGED_EVENT = "screenshots-panel://changed";
inline constexpr std::string_view PANEL_NOT_FOUND = "screenshots panel window not found";
inline constexpr double PANEL_WIDTH = 400, PANEL_HEIGHT = 240;  // logical points
inline constexpr double PANEL_MARGIN = 16;                      // points
inline constexpr double EDIT_FRACTION = 0.8;
inline constexpr auto DRAG_PERIOD = std::chrono::milliseconds(8);
inline constexpr uint32_t DRAG_MAX_STEPS = 4000;

// The panel's frame before editing enlarged it (physical pixels).
struct SavedFrame {
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  bool operator==(const SavedFrame&) const = default;
};

// The panel's cells, one set per app (false / empty at start, never persisted).
struct PanelCells {
  std::atomic<bool> detached{false};
  std::atomic<bool> dragging{false};
  std::mutex pre_edit_mu;
  std::optional<SavedFrame> pre_edit;  // under pre_edit_mu
};

// The app's cells (made on first use).
PanelCells& cells(const fw::AppHandle& app);

// -- Operations for other modules -------------------------------------------------

// Brings the panel out: a hidden panel gets 400 × 240 points in the primary
// work area's bottom-right corner (16-point margins); a visible one keeps its
// frame. Does not touch the flag. Errors: "screenshots panel window not
// found", those of `native_window::order_front_inactive`.
Result<void> show_screenshots_panel(const fw::AppHandle& app);
// Hides the panel (when it exists), then sets the flag to false with its
// event. An ordering error is returned and the flag stays.
Result<void> attach_screenshots_panel(const fw::AppHandle& app);
// Stores the flag and emits "screenshots-panel://changed" (also when unchanged).
void set_screenshots_detached(const fw::AppHandle& app, bool detached);
// Start-up: shows the title-bar buttons and handles the panel's window events
// (focus changes show the buttons again; a close request is prevented and
// attaches the panel). Nothing when the window is missing.
void install_screenshots_panel(const fw::AppHandle& app);

// -- Command bodies ---------------------------------------------------------------------

bool screenshots_panel_is_detached(const fw::AppHandle& app);
Result<void> screenshots_panel_detach(const fw::AppHandle& app);
Result<void> screenshots_panel_attach(const fw::AppHandle& app);
// Follows the window's visibility, not the flag.
Result<void> screenshots_panel_toggle(const fw::AppHandle& app);
// Starts one drag task (a second call while dragging does nothing). Errors:
// "screenshots panel window not found", the framework's cursor / position errors.
Result<void> screenshots_panel_start_drag(const fw::AppHandle& app);
void screenshots_panel_end_drag(const fw::AppHandle& app);
Result<void> screenshots_panel_set_editing(const fw::AppHandle& app, bool active);

// The drag loop (runs on the caller's thread): while the dragging flag holds
// and fewer than `max_steps` ran, moves the window by the cursor's offset from
// `cursor0`, then sleeps `period`. Clears the flag when it ends.
void run_drag_loop(const fw::AppHandle& app, fw::Window& window, fw::PhysicalPosition start, fw::PhysicalPoint cursor0,
                   std::chrono::milliseconds period = DRAG_PERIOD, uint32_t max_steps = DRAG_MAX_STEPS);

// -- Pure geometry ------------------------------------------------------------------------

// Where a panel coming out of hiding goes on the primary monitor.
fw::PhysicalPosition panel_corner_position(const fw::Monitor& primary);
// The editing frame on a display: 0.8 of its full size, centred.
std::pair<fw::PhysicalSize, fw::PhysicalPosition> editing_frame(const fw::Monitor& display);
// The window position during a drag for the cursor at `now`.
fw::PhysicalPosition drag_position(fw::PhysicalPosition start, fw::PhysicalPoint cursor0, fw::PhysicalPoint now);

}  // namespace korvale::window::panels
