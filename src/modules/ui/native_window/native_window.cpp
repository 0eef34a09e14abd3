#include "modules/ui/native_window/native_window.hpp"

#include <utility>

namespace korvale::native_window {

namespace p = korvale::platform;

Result<void> on_main(const fw::AppHandle& app, std::function<void()> fn) {
  // call_on_main runs inline on the main thread, else posts and waits; its
  // errors already carry the "run_on_main_thread: " / "channel: " prefixes.
  return app.call_on_main(std::move(fn));
}

Result<void> with_native_window(const fw::AppHandle& app, const fw::Window& window,
                                std::function<void(p::NativeWindow&)> fn) {
  auto ns = window.native();
  if (!ns) return fail("ns_window: " + ns.error());
  return on_main(app, [ns = std::move(*ns), fn = std::move(fn)] { fn(*ns); });
}

double primary_screen_height() { return p::primary_height(p::desktop().screens()); }

p::Rect to_native_frame(double x, double y, double width, double height, double primary_height) {
  return p::flip_rect(p::Rect{x, y, width, height}, primary_height);
}

LogicalPoint from_native_point(double px, double py, double primary_height) { return {px, primary_height - py}; }

Result<void> order_out_inactive(const fw::AppHandle& app, const fw::Window& window) {
  return with_native_window(app, window, [](p::NativeWindow& w) { w.order_out(); });
}

Result<void> order_front_inactive(const fw::AppHandle& app, const fw::Window& window) {
  return with_native_window(app, window, [](p::NativeWindow& w) { w.order_front_regardless(); });
}

Result<void> set_panel_frame_logical(const fw::AppHandle& app, const fw::Window& window, double x, double y,
                                     double width, double height) {
  return with_native_window(app, window, [app, x, y, width, height](p::NativeWindow& w) {
    if (!app.on_main_thread()) return;
    double h = primary_screen_height();
    // The desktop layer keeps frames top-left; the bottom-left frame is what
    // the native call receives, converted back by the same primary height.
    p::Rect native_frame = to_native_frame(x, y, width, height, h);
    w.set_frame(p::flip_rect(native_frame, h));
    w.set_content_view_frame(p::Rect{0, 0, width, height});
  });
}

std::optional<LogicalPoint> global_cursor_position_logical(const fw::AppHandle& app) {
  auto r = app.call_on_main([app]() -> std::optional<LogicalPoint> {
    if (!app.on_main_thread()) return std::nullopt;
    double h = primary_screen_height();
    // mouseLocation is bottom-left; the desktop model keeps the pointer top-left.
    p::Point ptr = p::desktop().pointer();
    return from_native_point(ptr.x, h - ptr.y, h);
  });
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace korvale::native_window
