// The status-bar ("tray") icon: id "korvale-tray", tooltip "Korvale", the
// application's default window icon (not a template image), no menu. A left
// click (its release) opens the tray popover, or closes it when it is open.
// The front end switches the image with `tray_set_mode` ("cloud": a built-in
// 512 × 512 RGBA image; anything else: the default window icon).
//
// Threads: the click handler and `tray_set_mode` run on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/tray.hpp"

namespace korvale::tray {

inline constexpr std::string_view TRAY_ID = "korvale-tray";
inline constexpr std::string_view TRAY_TOOLTIP = "Korvale";
inline constexpr std::string_view CLOUD_MODE = "cloud";
inline constexpr uint32_t CLOUD_SIZE = 512;

// Builds the tray icon. Errors: "missing window icon" when the application
// has no default window icon; the framework's build error unchanged.
Result<void> install(const fw::AppHandle& app);

// The click handler: only a left-button release counts; it hides an open
// popover (through `spawn_hide`) or shows it under the click. Main thread.
void on_tray_event(const fw::AppHandle& app, const fw::TrayIconEvent& event);
// True for the events the handler acts on (left button, released).
bool is_left_release(const fw::TrayIconEvent& event);

// Spawns a task that hides the popover (`tray_popover_hide`), result dropped.
void spawn_hide(const fw::AppHandle& app);

// Exactly "cloud": the built-in cloud image; any other text: the default
// window icon (none: the image is removed). No tray icon: nothing. Error:
// "tray set_icon: {}".
Result<void> tray_set_mode(const fw::AppHandle& app, const std::string& mode);

// The built-in "tray-cloud" image: 512 × 512, 8-bit RGBA, full colour; drawn
// afresh on each call.
fw::Image cloud_image();

}  // namespace korvale::tray
