#include "modules/ui/cursor/dock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "modules/ui/cursor/main_wait.hpp"
#include "modules/ui/cursor/watch.hpp"

namespace korvale::cursor::dock {

namespace {

constexpr int64_t DOCK_LAYER = 20;
constexpr double MAX_DOCK_HEIGHT = 200;
constexpr double HIDDEN_DOCK_HEIGHT = 80;
constexpr double REVEAL_HEIGHT = 80;
constexpr auto SCREEN_WAIT = std::chrono::milliseconds(1000);
constexpr auto MULTI_DISPLAY_WAIT = std::chrono::milliseconds(500);

bool frame_matches(const platform::Rect& native_frame, double primary_h, const platform::Rect& target) {
  const double top_y = primary_h - (native_frame.y + native_frame.height);
  return std::abs(native_frame.x - target.x) < 1.5 && std::abs(top_y - target.y) < 1.5 &&
         std::abs(native_frame.width - target.width) < 2.0 && std::abs(native_frame.height - target.height) < 2.0;
}

Json rect_json(const platform::Rect& r) {
  return Json{{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}};
}

}  // namespace

platform::Rect logical_rect(const fw::Monitor& m) {
  const double s = m.scale_factor;
  return {m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s};
}

double dock_window_height_in(const std::vector<platform::WindowInfo>& windows, const fw::Monitor& m) {
  const auto r = logical_rect(m);
  const double left = r.x, right = r.x + r.width, bottom = r.y + r.height;
  double best = 0;
  for (const auto& w : windows) {
    if (w.owner_name != "Dock" || w.layer != DOCK_LAYER) continue;
    const double cx = w.bounds.x + w.bounds.width / 2;
    if (!(cx >= left && cx <= right)) continue;
    if (!(std::abs(w.bounds.y + w.bounds.height - bottom) <= 2)) continue;
    best = std::max(best, std::clamp(w.bounds.height, 0.0, MAX_DOCK_HEIGHT));
  }
  return best;
}

std::optional<double> visible_frame_gap(const std::vector<platform::Screen>& screens, const platform::Rect& target) {
  const double h = platform::primary_height(screens);
  for (const auto& s : screens) {
    const auto frame = platform::flip_rect(s.frame, h);
    if (!frame_matches(frame, h, target)) continue;
    const auto visible = platform::flip_rect(s.visible_frame, h);
    return std::max(visible.y - frame.y, 0.0);
  }
  return std::nullopt;
}

double reveal_for(const fw::Monitor& m, double pointer_logical_y) {
  const double bottom = (m.position.y + double(m.size.height)) / m.scale_factor;
  return (bottom - 24 <= pointer_logical_y && pointer_logical_y <= bottom + 4) ? REVEAL_HEIGHT : 0;
}

DockSample make_sample(double raw_dock_window, double raw_visible_frame, double raw_reveal) {
  DockSample s;
  s.raw_dock_window = raw_dock_window;
  s.raw_visible_frame = raw_visible_frame;
  s.raw_reveal = raw_reveal;
  s.no_dock_window = raw_dock_window <= 0;
  s.height = s.no_dock_window ? 0 : (raw_visible_frame > 0 ? raw_visible_frame : HIDDEN_DOCK_HEIGHT);
  return s;
}

std::vector<DebugScreenEntry> debug_screens(const std::vector<platform::Screen>& screens,
                                            const platform::Rect& target) {
  const double h = platform::primary_height(screens);
  std::vector<DebugScreenEntry> out;
  out.reserve(screens.size());
  for (const auto& s : screens) {
    DebugScreenEntry e;
    e.frame = platform::flip_rect(s.frame, h);
    e.visible = platform::flip_rect(s.visible_frame, h);
    e.top_left_x = e.frame.x;
    e.top_left_y = h - (e.frame.y + e.frame.height);
    e.matches = frame_matches(e.frame, h, target);
    out.push_back(e);
  }
  return out;
}

bool multi_display(const std::vector<platform::Screen>& screens) {
  return std::count_if(screens.begin(), screens.end(), [](const platform::Screen& s) {
           return s.frame.width > 100 && s.frame.height > 100;
         }) > 1;
}

int32_t round_height(double height) {
  const double r = std::round(height);
  if (std::isnan(r)) return 0;
  return int32_t(std::clamp(r, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

Json monitor_json(const fw::Monitor& m) {
  return Json{{"x", m.position.x}, {"y", m.position.y}, {"w", m.size.width}, {"h", m.size.height},
              {"scale", m.scale_factor}};
}

Json screen_entry_json(const DebugScreenEntry& e) {
  return Json{{"frame", rect_json(e.frame)},
              {"visible", rect_json(e.visible)},
              {"top_left", Json{{"x", e.top_left_x}, {"y", e.top_left_y}}},
              {"matches", e.matches}};
}

double dock_window_height_for_monitor(const fw::Monitor& monitor) {
  auto windows = platform::desktop().window_list();
  if (!windows) return 0;
  return dock_window_height_in(*windows, monitor);
}

DockSample effective_dock_sample_for_monitor(const fw::AppHandle& app, const fw::Monitor& monitor,
                                             double pointer_logical_y) {
  const double raw_dock = dock_window_height_for_monitor(monitor);
  const auto target = logical_rect(monitor);
  auto gap = detail::ask_main_within<std::optional<double>>(app, SCREEN_WAIT, [app, target]() -> std::optional<double> {
    if (!app.on_main_thread()) return std::nullopt;
    return visible_frame_gap(platform::desktop().screens(), target);
  });
  const double raw_visible = (gap && *gap) ? **gap : 0.0;
  return make_sample(raw_dock, raw_visible, reveal_for(monitor, pointer_logical_y));
}

std::vector<DebugScreenEntry> debug_screens_snapshot(const fw::AppHandle& app, const fw::Monitor& monitor) {
  const auto target = logical_rect(monitor);
  auto entries = detail::ask_main_within<std::vector<DebugScreenEntry>>(
      app, SCREEN_WAIT, [app, target]() -> std::vector<DebugScreenEntry> {
        if (!app.on_main_thread()) return {};
        return debug_screens(platform::desktop().screens(), target);
      });
  return entries ? std::move(*entries) : std::vector<DebugScreenEntry>{};
}

PassResult sample_dock_for_pill(const fw::AppHandle& app, const fw::Window& window, fw::PhysicalPoint pointer,
                                bool first, int32_t last_height) {
  PassResult out{false, last_height};
  auto pos = window.outer_position();
  auto size = window.outer_size();
  auto monitors = window.available_monitors();
  if (!pos || !size || !monitors) return out;
  const double cx = pos->x + size->width / 2.0;
  const double cy = pos->y + size->height / 2.0;
  auto it = std::find_if(monitors->begin(), monitors->end(), [&](const fw::Monitor& m) { return m.contains(cx, cy); });
  if (it == monitors->end()) return out;
  const fw::Monitor pill = *it;

  const double logical_y = pointer.y / pill.scale_factor;
  const DockSample sample = effective_dock_sample_for_monitor(app, pill, logical_y);
  const int32_t n = round_height(sample.height);
  if (first || n != last_height) app.emit("dictate://dock-height", Json{{"height", n}});
  out.last_height = n;

  auto cursor_monitor = watch::monitor_under_cursor(app);
  Json screens = Json::array();
  for (const auto& e : debug_screens_snapshot(app, pill)) screens.push_back(screen_entry_json(e));
  Json debug{{"height", n},
             {"source", sample.raw_dock_window > 0 ? "dock-window" : "none"},
             {"raw_dock_window", sample.raw_dock_window},
             {"raw_visible_frame", sample.raw_visible_frame},
             {"raw_reveal", sample.raw_reveal},
             {"pill_monitor", monitor_json(pill)},
             {"cursor_monitor", cursor_monitor ? monitor_json(*cursor_monitor) : Json(nullptr)},
             {"cursor", Json{{"physical_x", pointer.x}, {"physical_y", pointer.y}, {"logical_y_in_pill_monitor", logical_y}}},
             {"screens", std::move(screens)}};
  app.emit("dictate://dock-debug", debug);
  out.found = true;
  return out;
}

Result<bool> cursor_has_multi_display(const fw::AppHandle& app) {
  auto answer = detail::ask_main_within<bool>(app, MULTI_DISPLAY_WAIT, [app]() -> bool {
    if (!app.on_main_thread()) return false;
    return multi_display(platform::desktop().screens());
  });
  return answer.value_or(false);
}

}  // namespace korvale::cursor::dock
