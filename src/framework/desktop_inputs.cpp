#include "framework/desktop_inputs.hpp"

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "framework/transport.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"
#include "platform/desktop.hpp"
#include "platform/testing.hpp"
#include "util/numeric.hpp"
#include "util/text.hpp"

namespace korvale::fw::desktop_inputs {

namespace {

namespace p = korvale::platform;
namespace pt = korvale::platform::testing;

constexpr double kMaxCoordinate = 1'000'000;
constexpr double kMaxSize = 100'000;

struct Listeners {
  std::mutex mu;
  std::vector<ScreensChanged> fns;
};

// A number field of the arguments, range-checked before any use.
Result<double> number(std::string_view input, const Json& args, const char* key, double lo, double hi) {
  if (!args.is_object() || !args.contains(key)) return fail(fmt::format("{}: missing {}", input, key));
  const Json& v = args[key];
  if (!v.is_number()) return fail(fmt::format("{}: invalid {}: expected a number", input, key));
  auto r = util::check_range(v.get<double>(), lo, hi, key);
  if (!r) return fail(fmt::format("{}: {}", input, r.error()));
  return r;
}

Result<p::Point> point(std::string_view input, const Json& args) {
  auto x = number(input, args, "x", -kMaxCoordinate, kMaxCoordinate);
  if (!x) return fail(x.error());
  auto y = number(input, args, "y", -kMaxCoordinate, kMaxCoordinate);
  if (!y) return fail(y.error());
  return p::Point{*x, *y};
}

Result<std::string> text(std::string_view input, const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return fail(fmt::format("{}: missing {}", input, key));
  return args[key].get<std::string>();
}

Result<std::shared_ptr<p::NativeWindow>> native_of(const AppHandle& app, std::string_view input, const Json& args) {
  auto label = text(input, args, "label");
  if (!label) return fail(label.error());
  auto w = app.window(*label);
  if (!w) return fail(fmt::format("{}: no window named {}", input, util::debug_quote(*label)));
  auto n = w->native();
  if (!n) return fail(fmt::format("{}: {}", input, n.error()));
  return *n;
}

Result<Json> tray_click(const AppHandle& app, const Json& args) {
  std::string id;
  if (args.is_object() && args.contains("id")) {
    auto v = text("tray-click", args, "id");
    if (!v) return fail(v.error());
    id = *v;
  } else {
    auto ids = app.tray().ids();
    if (ids.empty()) return fail("tray-click: no tray icon");
    id = ids.front();
  }
  p::MouseButton button = p::MouseButton::Left;
  if (args.is_object() && args.contains("button")) {
    const Json& b = args["button"];
    if (b == "left")
      button = p::MouseButton::Left;
    else if (b == "right")
      button = p::MouseButton::Right;
    else if (b == "middle")
      button = p::MouseButton::Middle;
    else
      return fail("tray-click: button must be \"left\", \"right\" or \"middle\"");
  }
  std::optional<p::Point> at;
  if (args.is_object() && (args.contains("x") || args.contains("y"))) {
    auto pt_ = point("tray-click", args);
    if (!pt_) return fail(pt_.error());
    at = *pt_;
  }
  bool down = pt::click_status_item(id, button, p::MouseButtonState::Down, at);
  bool up = pt::click_status_item(id, button, p::MouseButtonState::Up, at);
  return Json(down && up);
}

Result<Json> screen_layout(const AppHandle& app, const Json& args) {
  if (auto r = pt::set_layout_json(args); !r) return fail("screen-layout: " + r.error());
  std::vector<ScreensChanged> fns;
  {
    auto& l = app.state_or_default<Listeners>();
    std::lock_guard lock(l.mu);
    fns = l.fns;
  }
  for (auto& fn : fns) fn(app);
  return Json(nullptr);
}

Result<Json> pointer_move(const AppHandle&, const Json& args) {
  auto at = point("pointer-move", args);
  if (!at) return fail(at.error());
  pt::set_pointer(*at);
  return Json(pt::post_global_mouse_event(p::MouseEvent{p::MouseEventType::MouseMoved, *at}));
}

Result<Json> outside_click(const AppHandle&, const Json& args) {
  auto at = point("outside-click", args);
  if (!at) return fail(at.error());
  p::MouseEventType down = p::MouseEventType::LeftMouseDown, up = p::MouseEventType::LeftMouseUp;
  if (args.contains("button")) {
    const Json& b = args["button"];
    if (b == "right") {
      down = p::MouseEventType::RightMouseDown;
      up = p::MouseEventType::RightMouseUp;
    } else if (b == "other") {
      down = p::MouseEventType::OtherMouseDown;
      up = p::MouseEventType::OtherMouseUp;
    } else if (b != "left") {
      return fail("outside-click: button must be \"left\", \"right\" or \"other\"");
    }
  }
  pt::set_pointer(*at);
  size_t seen = pt::post_global_mouse_event(p::MouseEvent{down, *at});
  (void)pt::post_global_mouse_event(p::MouseEvent{up, *at});
  return Json(seen);
}

Result<Json> window_close(const AppHandle& app, const Json& args) {
  auto n = native_of(app, "window-close", args);
  if (!n) return fail(n.error());
  pt::user_click_close(**n);
  return Json(nullptr);
}

Result<Json> window_move(const AppHandle& app, const Json& args) {
  auto n = native_of(app, "window-move", args);
  if (!n) return fail(n.error());
  auto at = point("window-move", args);
  if (!at) return fail(at.error());
  p::Rect f = (*n)->frame();
  f.x = at->x;
  f.y = at->y;
  pt::user_set_frame(**n, f);
  return Json(nullptr);
}

Result<Json> window_resize(const AppHandle& app, const Json& args) {
  auto n = native_of(app, "window-resize", args);
  if (!n) return fail(n.error());
  auto w = number("window-resize", args, "width", 1, kMaxSize);
  if (!w) return fail(w.error());
  auto h = number("window-resize", args, "height", 1, kMaxSize);
  if (!h) return fail(h.error());
  p::Rect f = (*n)->frame();
  f.width = *w;
  f.height = *h;
  pt::user_set_frame(**n, f);
  return Json(nullptr);
}

Result<Json> window_fullscreen(const AppHandle& app, const Json& args) {
  auto n = native_of(app, "window-fullscreen", args);
  if (!n) return fail(n.error());
  if (!args.contains("fullscreen") || !args["fullscreen"].is_boolean())
    return fail("window-fullscreen: missing fullscreen");
  (*n)->set_fullscreen(args["fullscreen"].get<bool>());
  return Json(nullptr);
}

Result<Json> window_info(const AppHandle& app, const Json& args) {
  auto n = native_of(app, "window-info", args);
  if (!n) return fail(n.error());
  const p::Rect f = (*n)->frame();
  return Json{{"x", f.x},
              {"y", f.y},
              {"width", f.width},
              {"height", f.height},
              {"visible", (*n)->is_visible()},
              {"fullscreen", (*n)->is_fullscreen()}};
}

}  // namespace

void register_all(const AppHandle& app) {
  transport::register_platform_input(app, "tray-click", &tray_click);
  transport::register_platform_input(app, "screen-layout", &screen_layout);
  transport::register_platform_input(app, "pointer-move", &pointer_move);
  transport::register_platform_input(app, "outside-click", &outside_click);
  transport::register_platform_input(app, "window-close", &window_close);
  transport::register_platform_input(app, "window-move", &window_move);
  transport::register_platform_input(app, "window-resize", &window_resize);
  transport::register_platform_input(app, "window-fullscreen", &window_fullscreen);
  transport::register_platform_input(app, "window-info", &window_info);
}

void on_screens_changed(const AppHandle& app, ScreensChanged fn) {
  auto& l = app.state_or_default<Listeners>();
  std::lock_guard lock(l.mu);
  l.fns.push_back(std::move(fn));
}

}  // namespace korvale::fw::desktop_inputs
