// "plugin:window|…": what the window model answers about a window, and show.
#include <fmt/core.h>

#include "framework/builtin_args.hpp"

namespace korvale::fw::builtin {

namespace {

// The window a window command acts on: the one named by "label", else the caller.
struct WindowArgs {
  std::optional<std::string> label;
  static Result<WindowArgs> read(ArgReader& r) {
    WindowArgs a;
    r.optional("label", a.label);
    return a;
  }
};

struct PointArgs {
  double x = 0, y = 0;
  static Result<PointArgs> read(ArgReader& r) {
    std::optional<double> x, y;
    r.optional("x", x);
    r.optional("y", y);
    if (!x || !y) return fail("missing required key x or y");
    return PointArgs{*x, *y};
  }
};

Json position_json(const PhysicalPosition& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const PhysicalSize& s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json monitor_json(const Monitor& m) {
  return Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
              {"size", size_json(m.size)},
              {"position", position_json(m.position)},
              {"workArea", Json{{"position", position_json(m.work_area.position)}, {"size", size_json(m.work_area.size)}}},
              {"scaleFactor", m.scale_factor}};
}
Json monitor_json(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : Json(nullptr); }

template <class T, class F>
Result<Json> map_result(Result<T> r, F&& f) {
  if (!r) return fail(r.error());
  return f(*r);
}

// A window command answered from the target window.
template <class F>
Body on_window(F f) {
  return with_args<WindowArgs>([f](const AppHandle& app, const Invocation& inv, const WindowArgs& a) -> Result<Json> {
    const std::string label = a.label.value_or(inv.window);
    auto w = app.window(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    return f(*w);
  });
}

}  // namespace

void add_window(Bodies& m) {
  m["window|get_all_windows"] = [](const AppHandle& app, const Invocation&) -> Result<Json> {
    Json out = Json::array();
    for (auto& l : app.window_labels()) out.push_back(l);
    return out;
  };
  m["window|title"] = on_window([](Window& w) { return map_result(w.title(), [](auto& t) { return Json(t); }); });
  m["window|is_visible"] = on_window([](Window& w) -> Result<Json> { return w.is_visible(); });
  m["window|is_focused"] = on_window([](Window& w) { return map_result(w.is_focused(), [](bool b) { return Json(b); }); });
  m["window|is_fullscreen"] =
      on_window([](Window& w) { return map_result(w.is_fullscreen(), [](bool b) { return Json(b); }); });
  m["window|scale_factor"] =
      on_window([](Window& w) { return map_result(w.scale_factor(), [](double d) { return Json(d); }); });
  m["window|inner_position"] =
      on_window([](Window& w) { return map_result(w.inner_position(), [](auto& p) { return position_json(p); }); });
  m["window|outer_position"] =
      on_window([](Window& w) { return map_result(w.outer_position(), [](auto& p) { return position_json(p); }); });
  m["window|inner_size"] =
      on_window([](Window& w) { return map_result(w.inner_size(), [](auto& s) { return size_json(s); }); });
  m["window|outer_size"] =
      on_window([](Window& w) { return map_result(w.outer_size(), [](auto& s) { return size_json(s); }); });
  m["window|current_monitor"] =
      on_window([](Window& w) { return map_result(w.current_monitor(), [](auto& mo) { return monitor_json(mo); }); });
  m["window|primary_monitor"] =
      on_window([](Window& w) { return map_result(w.primary_monitor(), [](auto& mo) { return monitor_json(mo); }); });
  m["window|available_monitors"] = on_window([](Window& w) {
    return map_result(w.available_monitors(), [](auto& list) {
      Json out = Json::array();
      for (const auto& mo : list) out.push_back(monitor_json(mo));
      return out;
    });
  });
  m["window|cursor_position"] = on_window([](Window& w) {
    return map_result(w.cursor_position(), [](auto& p) { return Json{{"x", p.x}, {"y", p.y}}; });
  });
  m["window|monitor_from_point"] =
      with_args<PointArgs>([](const AppHandle& app, const Invocation&, const PointArgs& a) -> Result<Json> {
        return map_result(app.monitor_from_point(a.x, a.y), [](auto& mo) { return monitor_json(mo); });
      });
  // Flags of the window's description (they do not change at run time here).
  auto flag = [&](const char* key, bool WindowDesc::*field) {
    m[key] = on_window([field](Window& w) -> Result<Json> { return w.desc().*field; });
  };
  flag("window|is_always_on_top", &WindowDesc::always_on_top);
  flag("window|is_closable", &WindowDesc::closable);
  flag("window|is_decorated", &WindowDesc::decorations);
  flag("window|is_maximizable", &WindowDesc::maximizable);
  flag("window|is_minimizable", &WindowDesc::minimizable);
  flag("window|is_resizable", &WindowDesc::resizable);
  m["window|is_enabled"] = on_window([](Window&) -> Result<Json> { return true; });
  m["window|is_maximized"] = on_window([](Window&) -> Result<Json> { return false; });
  m["window|is_minimized"] = on_window([](Window&) -> Result<Json> { return false; });
  // Every window follows the system appearance; the headless desktop is light.
  m["window|theme"] = on_window([](Window&) -> Result<Json> { return "light"; });
  m["window|show"] = on_window([](Window& w) -> Result<Json> {
    if (auto r = w.show(); !r) return fail(r.error());
    return nullptr;
  });
  // Headless: there is no pointer drag to hand the window to.
  m["window|start_dragging"] = on_window([](Window&) -> Result<Json> { return nullptr; });
}

}  // namespace korvale::fw::builtin
