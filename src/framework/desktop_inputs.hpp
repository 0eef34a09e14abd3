// Platform inputs for what a user does to the desktop, so every path a user
// can take is drivable through the IPC socket (`{"id", "platform": name,
// "args"}`). Each delivers the event to the headless desktop the way the
// system would, and the program reacts as it would to the real thing:
//
//   "tray-click"        {"id"?: tray id, "button"?: "left"|"right"|"middle",
//                        "x"?, "y"?}  a press and a release on the tray icon
//                        (default: the first icon, left button, its centre);
//                        answers whether an icon took it
//   "screen-layout"     a layout document (as KORVALE_SCREEN_LAYOUT): the
//                        screens change, the display registry's
//                        reconfiguration observers hear of each changed
//                        screen, then the app's screen listeners run
//   "pointer-move"      {"x", "y"}: the pointer moves; answers how many global
//                        mouse monitors saw it
//   "outside-click"     {"x", "y", "button"?: "left"|"right"|"other"}: a click
//                        in another application; answers how many monitors saw
//                        the press
//   "window-close"      {"label"}: the window's close button
//   "window-move"       {"label", "x", "y"}: the user drags the window there
//   "window-resize"     {"label", "width", "height"}: the user resizes it
//   "window-fullscreen" {"label", "fullscreen": bool}: the user's full-screen
//                        button
//   "window-info"       {"label"}: reads the window back (changes nothing):
//                        {"x", "y", "width", "height", "visible", "fullscreen"},
//                        logical top-left points
//
// Coordinates are logical points, top-left origin, finite and within
// ±1000000; sizes from 1 to 100000. Errors name the input and the bad field
// ("window-move: invalid x: nan: expected a finite number from -1000000 to
// 1000000", "window-close: no window named \"nope\"", "tray-click: no tray
// icon").
#pragma once

#include <functional>

#include "framework/app.hpp"

namespace korvale::fw::desktop_inputs {

// Registers the inputs above with `app`'s transport inputs.
void register_all(const AppHandle& app);

// Runs `fn` after every "screen-layout" input, on the input's thread.
using ScreensChanged = std::function<void(const AppHandle&)>;
void on_screens_changed(const AppHandle& app, ScreensChanged fn);

}  // namespace korvale::fw::desktop_inputs
