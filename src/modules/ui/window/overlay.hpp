// The dictation overlay ("dictation-overlay"): shown and hidden around a
// dictation, in one of two looks chosen by the setting `dictation_style`:
//   * pill: a panel the full height of the display under the pointer and
//     trunc(scale × 1000) physical pixels wide, centred at its top; clicks
//     pass through except over the front end's hot zones, and the panel
//     follows the pointer between displays while dictation mode is on (both
//     driven by the cursor watcher, cursor::watch, which this module starts);
//   * card: 460 points wide (140 tall until the front end sets a height),
//     always clickable, dragged by the user, its physical top-left kept in
//     "window-state.json" under "dictation.x" / "dictation.y" (integers).
//
// Events: "dictate://show" {"transient": bool} before the overlay is ordered
// front in the user's style; "dictate://hide" {} once it is hidden.
//
// Coordinates: physical values are the framework's pixels (top-left origin);
// logical values are points (physical / scale).
//
// Cells are each app's own (sequentially consistent atomics; the height behind
// a mutex held only to compare and store). Operations block on the main
// thread's replies: call them from runtime tasks or the main thread, never
// while holding a lock. Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "framework/services.hpp"
#include "framework/window.hpp"
#include "modules/ui/cursor/watch.hpp"

namespace korvale::window::overlay {

inline constexpr std::string_view OVERLAY_LABEL = "dictation-overlay";
inline constexpr std::string_view WINDOW_STATE_STORE = "window-state.json";
inline constexpr std::string_view KEY_X = "dictation.x";
inline constexpr std::string_view KEY_Y = "dictation.y";
inline constexpr std::string_view NOT_FOUND = "dictation overlay window not found";
inline constexpr double CARD_WIDTH = 460, CARD_HEIGHT = 140, CARD_TOP_OFFSET = 72;  // points

// The overlay's cells, one set per app.
struct OverlayCells {
  // Surfaced only for the current key press (and `dictation_always_show` off).
  std::atomic<bool> transient{false};
  // The card has been placed at least once in this app; never cleared.
  std::atomic<bool> positioned{false};
  // A drag is running (at most one drag task).
  std::atomic<bool> dragging{false};
  // The card height last applied, in points (0 at start), under `height_mu`.
  std::mutex height_mu;
  double height = 0.0;
};

// The app's cells (made on first use).
OverlayCells& cells(const fw::AppHandle& app);

// What the overlay calls in the dictation, which builds on it (see
// framework/services.hpp). No default: the wiring fills it at start-up and
// refuses to start without it; left empty (a module test without a
// dictation), nothing is cancelled.
struct Services {
  // Cancels the running dictation capture, if one runs, and returns once it
  // is cancelled ("dictate://record-stop", "dictate://cancelled").
  std::function<void(const fw::AppHandle&)> cancel_dictation;

  static Services defaults() { return {}; }
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

// -- Show, hide, visibility ------------------------------------------------------

// Clears the transient flag, then shows in the user's style, not transient.
// Error: "dictation overlay window not found".
Result<void> dictation_overlay_show(const fw::AppHandle& app);
// Cancels a running dictation first (`Services::cancel_dictation`, awaited), sets the click-through
// override to 0 and the transient flag to false, orders the window out (its
// error is the answer, dictation mode stays on, no event), then clears
// dictation mode and emits "dictate://hide". A missing window is no error.
Result<void> dictation_overlay_hide(const fw::AppHandle& app);
// Visible → hide (false); else show (true).
Result<bool> dictation_overlay_toggle(const fw::AppHandle& app);
// The window's visibility; false when it is missing.
bool dictation_overlay_is_visible(const fw::AppHandle& app);
// For a dictation key press: shows in the user's style, transient when the
// overlay was hidden.
Result<void> dictation_overlay_surface_for_press(const fw::AppHandle& app);
// Loads the settings (defaults on failure); transient = !always_show &&
// (transient || current flag); configures the style; sets dictation mode;
// emits "dictate://show"; orders front without activation (a failure is
// logged, not returned). Error: "dictation overlay window not found" (the
// transient flag and dictation mode stay set).
Result<void> show_overlay_in_user_style(const fw::AppHandle& app, bool transient);

// -- Styles and placement -----------------------------------------------------------

// Pill: override 0, placed on the display under the pointer (else the
// window's first monitor), watcher started. Card: override 1, watcher
// started, height 140, resized to 460 × 140 points, placed by the card rule.
// Nothing at all when the window is missing.
void configure_overlay_for_style(const fw::AppHandle& app, bool pill);
// The monitor under the pointer: cursor::watch::monitor_under_cursor.
using cursor::watch::monitor_under_cursor;
// The screens changed: the pill goes to the display under the pointer (else
// the first one), the card is placed by the card rule (it stays where it is
// while that place is still on a screen). Registered by
// ensure_overlay_window_setup.
void on_screens_changed(const fw::AppHandle& app);
// Card placement: the stored position when both values are integers and the
// point lies on a monitor; else, once positioned, the current place when it
// lies on a monitor; else centred on the display under the pointer (or the
// first monitor), 72 points below its top. Marks the card positioned.
void place_dictation_overlay(const fw::AppHandle& app, fw::Window& window);
// Whether any of the window's monitors holds the physical point.
bool point_on_a_monitor(const fw::Window& window, int64_t x, int64_t y);
// Stores the card position (physical) in "window-state.json"; silent on failure.
void write_persisted_dictation_pos(const fw::AppHandle& app, int32_t x, int32_t y);
// The card's default physical top-left on `monitor` (pure).
fw::PhysicalPosition card_default_position(const fw::Monitor& monitor);
// A stored coordinate: a JSON integer that fits a signed 64-bit value.
std::optional<int64_t> stored_coordinate(const std::optional<Json>& value);

// -- Height and dragging ----------------------------------------------------------------

// Heights the front end may ask for, in points.
inline constexpr double MIN_HEIGHT = 1;
inline constexpr double MAX_HEIGHT = 10000;

// Resizes the overlay to 460 × height points unless the height is within
// half a point of the stored one. Errors: "invalid height: {h}: expected a
// finite number from 1 to 10000" (nothing changes), "dictation overlay window
// not found" (the height stays stored), the framework's resize error.
Result<void> dictation_overlay_set_height(const fw::AppHandle& app, double height);
// Starts the drag task unless one runs; answers its handle (nullopt when a
// drag was already running). The task moves the window with the pointer
// every 8 ms until `dictation_overlay_end_drag` or 4000 moves, then stores
// the position and marks the card positioned. Errors: "dictation overlay
// window not found", the framework's pointer / position errors.
Result<std::optional<fw::JoinHandle<std::monostate>>> begin_drag(const fw::AppHandle& app);
Result<void> dictation_overlay_start_drag(const fw::AppHandle& app);
// Clears the dragging flag; the drag ends within 8 ms and stores the position.
void dictation_overlay_end_drag(const fw::AppHandle& app);

// -- Speech output ----------------------------------------------------------------------

// Speaking starts: transient cleared, the card (whatever the setting),
// dictation mode on, ordered front (failure logged); no "dictate://show".
void dictation_overlay_begin_speak(const fw::AppHandle& app);
// Speaking dismissed: the user's style again, ordered front (failure
// ignored); no event; transient flag and dictation mode unchanged.
void dictation_overlay_end_speak(const fw::AppHandle& app);

// -- Start-up -------------------------------------------------------------------------------

// Turns the floating windows into non-activating panels at their levels
// (overlay 101, recording toolbar 1600, drawing overlay, screenshots panel
// and region picker 101) and installs the screenshots panel. Each failure is
// logged and the setup goes on. Error: "primary dictation overlay missing".
Result<void> ensure_overlay_window_setup(const fw::AppHandle& app);

}  // namespace korvale::window::overlay
