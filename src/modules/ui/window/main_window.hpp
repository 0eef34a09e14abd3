// The main window ("main"): its native behaviour at start-up, the close button
// that hides (after asking the front end to flush the open board), hiding that
// never leaves an empty full-screen Space, a toolbar hidden in full screen,
// the frame remembered in the key-value store "window-state.json", the
// onboarding and annotation sizes, and the floating "overlay" way of showing
// it above a full-screen application.
//
// Stored frame ("window-state.json"): "window.x", "window.y" (integers,
// physical outer position, written on every move outside full screen) and
// "window.w", "window.h" (doubles, logical content size, written on every
// user resize outside full screen of at least 759 × 599). Only integer
// positions and sizes of at least 760 × 600 are restored.
//
// The state (flags and the last programmatic size) is each app's own.
// Thread-safe: commands may run on any thread; the window event handler runs
// on the thread that caused the event.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::window::main_window {

inline constexpr double DEFAULT_WIDTH = 760, DEFAULT_HEIGHT = 600;
inline constexpr double ONBOARDING_WIDTH = 940, ONBOARDING_HEIGHT = 640;
inline constexpr double ANNOTATION_MIN_WIDTH = 960, ANNOTATION_MIN_HEIGHT = 680;

// Start-up preparation of window "main" (normal Spaces behaviour, unified
// toolbar, the stored frame, kept visible) and its event handler. Fails with
// "webview not found" when there is no window "main".
Result<void> install(const fw::AppHandle& app);

// Plain window, on the active display, shown and focused.
// Errors: "main window not found"; the framework's.
Result<void> show_main_window(const fw::AppHandle& app);

// Hide when visible and focused (leaving full screen first), focus when
// visible only, else restore as a plain window, show and focus.
Result<void> toggle_window(const fw::AppHandle& app);

// Back from the overlay panel to a plain window, moved onto the display under
// the mouse when too little of it lies there (not in full screen). Failures
// of the native effects are ignored.
void restore_plain_window(const fw::AppHandle& app, fw::Window& window);

// Hides the window; in full screen it leaves full screen first and is hidden
// by the resize that ends full screen.
Result<void> hide_leaving_no_space(const fw::AppHandle& app, fw::Window& window);

// The stored logical size when both are numbers and at least 760 × 600.
std::optional<std::pair<double, double>> read_persisted_size(const fw::AppHandle& app);

// Remembers a size the program is about to set; the resize event it causes
// (within 2 points each way) is then not stored.
void mark_programmatic(const fw::AppHandle& app, double width, double height);
// True once when (width, height) is within 2 points of the remembered size
// (which is then cleared).
bool consume_programmatic(const fw::AppHandle& app, double width, double height);

// -- Commands (also callable directly) ---------------------------------------

// Emits "board://flush", then hides leaving no Space.
Result<void> hide_main_window(const fw::AppHandle& app);
// True when "main" exists and is visible; false otherwise (never an error).
bool main_window_is_visible(const fw::AppHandle& app);
// Leaves full screen and overlay mode, centres on the display under the
// mouse, shows and focuses.
Result<void> recenter_main_window(const fw::AppHandle& app);
// Onboarding size 940 × 640, or back to the stored size (else 760 × 600).
// Nothing in full screen.
Result<void> set_onboarding_mode(const fw::AppHandle& app, bool active);
// Stored size raised to at least 960 × 680, or back to the stored size.
Result<void> set_annotation_mode(const fw::AppHandle& app, bool active);
// Shows "main" as a floating non-activating panel on the current Space (level
// 101, all Spaces); the first focus loss outside full screen turns it back.
Result<void> show_main_window_overlay(const fw::AppHandle& app);

// -- State (diagnostics and tests) -------------------------------------------
bool overlay_active(const fw::AppHandle& app);
bool hide_after_fullscreen_exit_pending(const fw::AppHandle& app);

}  // namespace korvale::window::main_window
