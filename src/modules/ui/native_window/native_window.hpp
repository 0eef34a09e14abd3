// Native window operations that the framework's window API does not offer:
// ordering a window in or out without activating the application, placing a
// panel in logical top-left points, and reading the pointer in those points.
//
// Main-thread protocol. Every native call runs on the main thread. Each
// operation here is a plain blocking call from any thread: it posts one
// closure to the main thread and waits for its reply; called on the main
// thread it runs the closure at once (no deadlock). Errors, in the order they
// can happen:
//   "ns_window: {}"          the window has no native window (it was closed)
//   "run_on_main_thread: {}" the main loop refuses the closure (not running)
//   "channel: {}"            the closure was dropped without replying
//
// Coordinates. Logical top-left points: origin at the top-left corner of the
// primary screen, y downward. They are converted to and from the native
// layer's bottom-left frames with the primary screen's height H (the first
// screen whose origin lies within 0.5 point of (0, 0), else the first screen,
// else 0): (x, y, w, h) <-> (x, H - y - h, w, h); a point (px, py) <-> (px, H - py).
//
// Thread-safe. The caller keeps `app` and `window` alive for the call.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"
#include "platform/desktop.hpp"

namespace korvale::native_window {

// A point in logical top-left coordinates.
struct LogicalPoint {
  double x = 0, y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// The window disappears (orderOut with a nil sender); which application is
// active does not change.
Result<void> order_out_inactive(const fw::AppHandle& app, const fw::Window& window);

// The window comes to the front of its level (orderFrontRegardless) without
// activating the application and without becoming the key window.
Result<void> order_front_inactive(const fw::AppHandle& app, const fw::Window& window);

// Sets the window's frame to the logical top-left rectangle (x, y, width,
// height): native frame (x, H - y - height, width, height); the content view
// and each of its direct subviews get (0, 0, width, height). Off the main
// thread the closure only replies (nothing changes).
Result<void> set_panel_frame_logical(const fw::AppHandle& app, const fw::Window& window, double x, double y,
                                     double width, double height);

// The pointer in logical top-left points; nullopt when the main thread cannot
// be reached or does not answer. Never fails otherwise.
std::optional<LogicalPoint> global_cursor_position_logical(const fw::AppHandle& app);

// The primitive behind every operation above (and behind `window_effects`):
// takes the window's native window on the calling thread ("ns_window: {}"),
// then runs `fn` with it on the main thread and waits ("run_on_main_thread:
// {}", "channel: {}"). `fn` must only make native calls; it must not block.
Result<void> with_native_window(const fw::AppHandle& app, const fw::Window& window,
                                std::function<void(platform::NativeWindow&)> fn);

// Runs `fn` on the main thread and waits for its reply, with the errors
// "run_on_main_thread: {}" and "channel: {}".
Result<void> on_main(const fw::AppHandle& app, std::function<void()> fn);

// -- Pure conversions (exposed for callers that place windows themselves) ----

// Height of the primary screen of the current desktop (see above).
double primary_screen_height();
// (x, y, w, h) top-left logical -> native bottom-left frame, with height H.
platform::Rect to_native_frame(double x, double y, double width, double height, double primary_height);
// A native bottom-left point -> logical top-left, with height H.
LogicalPoint from_native_point(double px, double py, double primary_height);

}  // namespace korvale::native_window
