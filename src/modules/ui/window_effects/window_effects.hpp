// Native effects on windows found by label: click-through, panel mode, levels
// and Spaces behaviour, toolbar and title-bar buttons, screen-capture
// protection, and switching element full screen off in a web view.
//
// Every operation except `disable_element_fullscreen` runs its native calls
// on the main thread through `native_window::with_native_window` (a blocking
// call from any thread; inline on the main thread). Errors:
//   "no window labelled '{}'"  no window has the label
//   "ns_window: {}"            the window has no native window
//   "run_on_main_thread: {}"   the main loop refuses the closure
//   "channel: {}"              the closure was dropped without replying
//
// Nothing is stored except each app's panel-mode record: levels,
// behaviours, click-through, sharing types and toolbars live only in the
// native windows.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::window_effects {

// Native values used by the operations below.
inline constexpr uint64_t COLLECTION_CAN_JOIN_ALL_SPACES = 0x1;
inline constexpr uint64_t COLLECTION_FULLSCREEN_AUXILIARY = 0x100;
inline constexpr uint64_t COLLECTION_FULLSCREEN_PRIMARY = 0x80;
// Shown on every Space, allowed over a full-screen application.
inline constexpr uint64_t COLLECTION_OVERLAY = COLLECTION_CAN_JOIN_ALL_SPACES | COLLECTION_FULLSCREEN_AUXILIARY;
inline constexpr int64_t LEVEL_NORMAL = 0;
inline constexpr int64_t LEVEL_POPUP_MENU = 101;
inline constexpr uint64_t STYLE_NONACTIVATING_PANEL = 0x80;
inline constexpr int64_t SHARING_NONE = 0;
inline constexpr int64_t SHARING_READ_ONLY = 1;
inline constexpr int64_t TOOLBAR_STYLE_UNIFIED = 3;

// setIgnoresMouseEvents(enabled): true lets every mouse event fall through.
Result<void> window_set_click_through(const fw::AppHandle& app, std::string_view label, bool enabled);

// Sharing type 0 (left out of screen captures and recordings) when
// `excluded`, 1 (read-only, the default) otherwise.
Result<void> window_set_excluded_from_capture(const fw::AppHandle& app, std::string_view label, bool excluded);

// Panel mode on: the window becomes a `KorvaleKeyPanel` (can become key and
// main) with the non-activating style bit added and hidesOnDeactivate NO; the
// class and style mask it had before its FIRST switch are recorded once per
// label for the life of the process. Already a key panel: nothing.
// Panel mode off: when the window is a key panel and its label has a record,
// the recorded style mask and then the recorded class are restored; else nothing.
Result<void> window_set_panel_mode(const fw::AppHandle& app, std::string_view label, bool enabled);

// Collection behaviour 0x101 (all Spaces, full-screen auxiliary), then `level`
// (overlay panels and the tray popover use 101, the recording toolbar 1600).
Result<void> float_at_absolute_level(const fw::AppHandle& app, std::string_view label, int64_t level);

// Collection behaviour 0x101, then level 101.
Result<void> window_overlay_active_space(const fw::AppHandle& app, std::string_view label);

// Back to a normal window: when the level is not 0 or the behaviour is not
// exactly 0x80, sets behaviour 0x80 then level 0; otherwise writes nothing.
Result<void> window_reset_space_behavior(const fw::AppHandle& app, std::string_view label);

// Shows or hides the window's toolbar; a window without a toolbar is left alone.
Result<void> window_set_toolbar_visible(const fw::AppHandle& app, std::string_view label, bool visible);

// Gives the window a new empty toolbar without user customisation, in the
// unified style (3). Off the main thread the closure only replies.
Result<void> window_use_unified_toolbar(const fw::AppHandle& app, std::string_view label);

// Un-hides the close, miniaturize and zoom buttons (those that exist), in that order.
Result<void> window_show_titlebar_buttons(const fw::AppHandle& app, std::string_view label);

// Every window gets sharing type 0 (kept out of screen captures) when
// `enabled`, 1 otherwise. Windows without a native window are skipped; with
// none at all it succeeds without touching the main thread. Errors:
// "run_on_main_thread: {}", "channel: {}".
Result<void> apply_screenshot_protection(const fw::AppHandle& app, bool enabled);

// Turns element full screen off in the labelled window's web view, without
// waiting; logs "[webview] '{label}' element-fullscreen enabled={read back}
// (want false)". Unknown label or a refused post: nothing happens.
void disable_element_fullscreen(const fw::AppHandle& app, std::string_view label);

namespace key_panel {

// The run-time class a window switches to in panel mode.
inline constexpr std::string_view CLASS_NAME = "KorvaleKeyPanel";
// The answer of both canBecomeKeyWindow and canBecomeMainWindow: YES.
bool can_become_key_window();
// Registers the class once per process (once-guarded); answers its name.
const std::string& ensure_registered();
// How many times the class was registered in this process (0 or 1).
int registrations();

}  // namespace key_panel

}  // namespace korvale::window_effects
