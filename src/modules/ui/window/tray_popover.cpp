#include "modules/ui/window/tray_popover.hpp"

#include <algorithm>

#include "modules/ui/window_effects/window_effects.hpp"
#include "util/log.hpp"
#include "util/numeric.hpp"

namespace korvale::window::tray_popover {

using util::trunc_i32;
using util::wrap_i32;

namespace {

// Runs hide_and_unmonitor on the main thread (inline when already there).
void hide_on_main(const fw::WeakAppHandle& weak) {
  auto app = weak.upgrade();
  if (!app) return;
  if (app->on_main_thread()) {
    hide_and_unmonitor(*app);
    return;
  }
  app->main_loop().post([weak] {
    if (auto a = weak.upgrade()) hide_and_unmonitor(*a);
  });
}

}  // namespace

std::optional<fw::Monitor> monitor_for_anchor(const std::vector<fw::Monitor>& monitors, int32_t anchor_x,
                                              std::optional<int32_t> anchor_y) {
  for (auto& m : monitors) {
    const int64_t x0 = m.position.x, y0 = m.position.y;
    if (!(x0 <= anchor_x && anchor_x < x0 + int64_t(m.size.width))) continue;
    if (anchor_y && !(y0 <= *anchor_y && *anchor_y < y0 + int64_t(m.size.height))) continue;
    return m;
  }
  return std::nullopt;
}

fw::PhysicalPosition popover_position(int32_t anchor_x, const std::optional<fw::Monitor>& monitor, double scale) {
  const double s = monitor ? monitor->scale_factor : scale;
  const int32_t pw = trunc_i32(POPOVER_WIDTH * s);
  const int32_t x0 = wrap_i32(int64_t(anchor_x) - pw / 2);
  if (!monitor) return {x0, trunc_i32(POPOVER_TOP_GAP * s)};
  const auto& a = monitor->work_area;
  const int32_t m = trunc_i32(POPOVER_SIDE_MARGIN * s);
  const int32_t lo = wrap_i32(int64_t(a.position.x) + m);
  int32_t hi = wrap_i32(int64_t(a.position.x) + int32_t(a.size.width) - m - pw);
  if (hi < lo) hi = lo;
  return {std::clamp(x0, lo, hi), wrap_i32(int64_t(a.position.y) + trunc_i32(POPOVER_TOP_GAP * s))};
}

void tray_popover_setup(const fw::AppHandle& app) {
  if (auto r = window_effects::window_set_panel_mode(app, POPOVER_LABEL, true); !r)
    util::logf("tray-popover", "nonactivating-panel setup failed: {}", r.error());
  if (auto r = window_effects::float_at_absolute_level(app, POPOVER_LABEL, POPOVER_LEVEL); !r)
    util::logf("tray-popover", "floats-over-fullscreen setup failed: {}", r.error());
}

bool tray_popover_is_visible(const fw::AppHandle& app) {
  auto w = app.window(POPOVER_LABEL);
  return w && w->is_visible();
}

Result<void> tray_popover_show_at(const fw::AppHandle& app, double click_x) {
  auto w = app.window(POPOVER_LABEL);
  if (!w) return fail("tray popover window not found");

  int32_t anchor_x = 0;
  std::optional<int32_t> anchor_y;
  if (auto c = w->cursor_position()) {
    anchor_x = trunc_i32(c->x);
    anchor_y = trunc_i32(c->y);
  } else {
    anchor_x = trunc_i32(click_x);
  }

  std::vector<fw::Monitor> monitors;
  if (auto all = w->available_monitors()) monitors = std::move(*all);
  auto monitor = monitor_for_anchor(monitors, anchor_x, anchor_y);
  if (!monitor)
    if (auto p = w->primary_monitor(); p && *p) monitor = **p;
  double scale = 1.0;
  if (!monitor)
    if (auto s = w->scale_factor()) scale = *s;

  if (auto r = w->set_position(popover_position(anchor_x, monitor, scale)); !r) return r;
  if (auto r = w->show(); !r) return r;
  if (auto r = w->set_focus(); !r) return r;

  // One monitor at most; the check and the store both run on the main thread.
  if (monitor_id(app).load() == 0) {
    auto weak = app.downgrade();
    auto id = platform::desktop().add_global_mouse_monitor(
        OUTSIDE_CLICK_MASK, [weak](const platform::MouseEvent&) { hide_on_main(weak); });
    if (id) monitor_id(app).store(*id);
  }
  app.emit(SHOWN_EVENT, Json(nullptr));
  return {};
}

namespace {
struct MonitorCell {
  std::atomic<platform::MouseMonitorId> id{0};
};
}  // namespace

std::atomic<platform::MouseMonitorId>& monitor_id(const fw::AppHandle& app) {
  return app.state_or_default<MonitorCell>().id;
}

void hide_and_unmonitor(const fw::AppHandle& app) {
  if (auto w = app.window(POPOVER_LABEL)) (void)w->hide();
  if (auto id = monitor_id(app).exchange(0); id != 0) platform::desktop().remove_global_mouse_monitor(id);
}

Result<void> tray_popover_hide(const fw::AppHandle& app) {
  auto weak = app.downgrade();
  bool posted = app.main_loop().post([weak] {
    if (auto a = weak.upgrade()) hide_and_unmonitor(*a);
  });
  if (!posted) return fail("run_on_main_thread: the event loop is not running");
  return {};
}

Result<void> tray_popover_set_height(const fw::AppHandle& app, double height) {
  // Checked before anything narrows it to the window's integer size.
  if (auto ok = util::check_range(height, 1, POPOVER_MAX_HEIGHT, "height"); !ok) return fail(ok.error());
  auto w = app.window(POPOVER_LABEL);
  if (!w) return {};
  const double h = std::max(height, POPOVER_MIN_HEIGHT);
  return w->set_size(fw::LogicalSize{POPOVER_WIDTH, h});
}

void remove_monitor_at_exit(const fw::AppHandle& app) {
  if (auto id = monitor_id(app).exchange(0); id != 0) platform::desktop().remove_global_mouse_monitor(id);
}

}  // namespace korvale::window::tray_popover
