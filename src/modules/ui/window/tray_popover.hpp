// The tray popover ("tray-popover"): a small panel placed just below the menu
// bar, centred on the mouse as far as the work area allows, shown and
// focused by a left click on the tray icon. While it is open a global mouse
// monitor (clicks into other applications) closes it again.
//
// The app's `monitor_id(app)` holds the installed monitor's id (0: none). Every removal
// first swaps it to 0, so the hide path and shutdown never remove one monitor
// twice. Geometry is in the framework's physical pixels.
//
// Threads: `tray_popover_show_at` and `hide_and_unmonitor` run on the main
// thread (the tray's click handler, the monitor's handler); the two async
// command bodies may run anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"
#include "platform/desktop.hpp"

namespace korvale::window::tray_popover {

inline constexpr std::string_view POPOVER_LABEL = "tray-popover";
inline constexpr std::string_view SHOWN_EVENT = "tray-popover://shown";
inline constexpr double POPOVER_WIDTH = 264;       // points
inline constexpr double POPOVER_MIN_HEIGHT = 40;   // points
inline constexpr double POPOVER_MAX_HEIGHT = 10000;  // points; larger asks are refused
inline constexpr double POPOVER_SIDE_MARGIN = 8;   // points
inline constexpr double POPOVER_TOP_GAP = 6;       // points below the work area's top
inline constexpr int64_t POPOVER_LEVEL = 101;
// Left, right and other mouse down.
inline constexpr uint64_t OUTSIDE_CLICK_MASK = 0x200000A;

// The app's installed outside-click monitor (0: none).
std::atomic<platform::MouseMonitorId>& monitor_id(const fw::AppHandle& app);

// Start-up: panel mode and level 101 for the popover; failures are logged.
void tray_popover_setup(const fw::AppHandle& app);

// The popover's visibility; false when the window is missing.
bool tray_popover_is_visible(const fw::AppHandle& app);

// Places, shows and focuses the popover for a click at physical x `click_x`,
// installs the outside-click monitor (one at most), emits
// "tray-popover://shown" (null). Errors: "tray popover window not found", the
// framework's move / show / focus errors (nothing installed, no event).
// Main thread.
Result<void> tray_popover_show_at(const fw::AppHandle& app, double click_x);

// Hides the popover (framework hide, failure dropped) and removes the
// monitor. Main thread.
void hide_and_unmonitor(const fw::AppHandle& app);

// Posts `hide_and_unmonitor` to the main thread without waiting. Error:
// "run_on_main_thread: {}" when the loop refuses it.
Result<void> tray_popover_hide(const fw::AppHandle& app);

// The popover becomes 264 × max(height, 40) points. Error: "invalid height:
// {h}: expected a finite number from 1 to 10000" (checked first); nothing
// without the window; the framework's errors.
Result<void> tray_popover_set_height(const fw::AppHandle& app, double height);

// Shutdown: removes a monitor that is still installed.
void remove_monitor_at_exit(const fw::AppHandle& app);

// -- Pure placement -----------------------------------------------------------------

// The first monitor whose full bounds hold the anchor (x, and y when known).
std::optional<fw::Monitor> monitor_for_anchor(const std::vector<fw::Monitor>& monitors, int32_t anchor_x,
                                              std::optional<int32_t> anchor_y);
// The popover's position: centred on `anchor_x`, clamped into the monitor's
// work area with 8-point margins, 6 points below its top; without a monitor
// (anchor_x - width / 2, trunc(6 s)) with `scale`, the window's own.
fw::PhysicalPosition popover_position(int32_t anchor_x, const std::optional<fw::Monitor>& monitor, double scale);

}  // namespace korvale::window::tray_popover
