#include "modules/ui/window/screenshots_panel.hpp"

#include <thread>

#include "framework/lifetime.hpp"
#include "modules/ui/native_window/native_window.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "util/numeric.hpp"

namespace korvale::window::panels {

using util::round_i32;
using util::trunc_i32;
using util::trunc_u32;
using util::wrap_i32;

PanelCells& cells(const fw::AppHandle& app) { return app.state_or_default<PanelCells>(); }

// -- Geometry -----------------------------------------------------------------------------

fw::PhysicalPosition panel_corner_position(const fw::Monitor& m) {
  const double s = m.scale_factor;
  const auto& a = m.work_area;
  const int64_t x = int64_t(a.position.x) + int32_t(a.size.width) - trunc_i32(PANEL_MARGIN * s) -
                    trunc_i32(PANEL_WIDTH * s);
  const int64_t y = int64_t(a.position.y) + int32_t(a.size.height) - trunc_i32(PANEL_MARGIN * s) -
                    trunc_i32(PANEL_HEIGHT * s);
  return {wrap_i32(x), wrap_i32(y)};
}

std::pair<fw::PhysicalSize, fw::PhysicalPosition> editing_frame(const fw::Monitor& d) {
  const uint32_t w = trunc_u32(double(d.size.width) * EDIT_FRACTION);
  const uint32_t h = trunc_u32(double(d.size.height) * EDIT_FRACTION);
  const int32_t dx = int32_t((d.size.width - w) / 2);
  const int32_t dy = int32_t((d.size.height - h) / 2);
  return {fw::PhysicalSize{w, h}, fw::PhysicalPosition{wrap_i32(int64_t(d.position.x) + dx),
                                                       wrap_i32(int64_t(d.position.y) + dy)}};
}

fw::PhysicalPosition drag_position(fw::PhysicalPosition start, fw::PhysicalPoint cursor0, fw::PhysicalPoint now) {
  return {wrap_i32(int64_t(start.x) + round_i32(now.x - cursor0.x)),
          wrap_i32(int64_t(start.y) + round_i32(now.y - cursor0.y))};
}

// -- Operations -----------------------------------------------------------------------------

Result<void> show_screenshots_panel(const fw::AppHandle& app) {
  auto w = app.window(PANEL_LABEL);
  if (!w) return fail(std::string(PANEL_NOT_FOUND));
  if (!w->is_visible()) {
    (void)w->set_size(fw::LogicalSize{PANEL_WIDTH, PANEL_HEIGHT});
    if (auto primary = app.primary_monitor(); primary && *primary)
      (void)w->set_position(panel_corner_position(**primary));
  }
  return native_window::order_front_inactive(app, *w);
}

Result<void> attach_screenshots_panel(const fw::AppHandle& app) {
  if (auto w = app.window(PANEL_LABEL)) {
    if (auto r = native_window::order_out_inactive(app, *w); !r) return r;
  }
  set_screenshots_detached(app, false);
  return {};
}

void set_screenshots_detached(const fw::AppHandle& app, bool detached) {
  cells(app).detached.store(detached);
  app.emit(CHANGED_EVENT, Json(detached));
}

void install_screenshots_panel(const fw::AppHandle& app) {
  auto w = app.window(PANEL_LABEL);
  if (!w) return;
  (void)window_effects::window_show_titlebar_buttons(app, PANEL_LABEL);
  // The handler lives as long as the window; it must not keep the app alive.
  auto weak = app.downgrade();
  w->on_window_event([weak](fw::WindowEvent& ev) {
    if (ev.kind != fw::WindowEvent::Focused && ev.kind != fw::WindowEvent::CloseRequested) return;
    auto a = weak.upgrade();
    if (!a) return;
    if (ev.kind == fw::WindowEvent::Focused) {
      (void)window_effects::window_show_titlebar_buttons(*a, PANEL_LABEL);
    } else {
      ev.prevent_close();
      (void)attach_screenshots_panel(*a);
    }
  });
}

// -- Commands ---------------------------------------------------------------------------------

bool screenshots_panel_is_detached(const fw::AppHandle& app) { return cells(app).detached.load(); }

Result<void> screenshots_panel_detach(const fw::AppHandle& app) {
  if (auto r = show_screenshots_panel(app); !r) return r;
  set_screenshots_detached(app, true);
  return {};
}

Result<void> screenshots_panel_attach(const fw::AppHandle& app) { return attach_screenshots_panel(app); }

Result<void> screenshots_panel_toggle(const fw::AppHandle& app) {
  auto w = app.window(PANEL_LABEL);
  if (!w) return fail(std::string(PANEL_NOT_FOUND));
  if (w->is_visible()) {
    if (auto r = native_window::order_out_inactive(app, *w); !r) return r;
    set_screenshots_detached(app, false);
  } else {
    if (auto r = show_screenshots_panel(app); !r) return r;
    set_screenshots_detached(app, true);
  }
  return {};
}

void run_drag_loop(const fw::AppHandle& app, fw::Window& w, fw::PhysicalPosition start, fw::PhysicalPoint cursor0,
                   std::chrono::milliseconds period, uint32_t max_steps) {
  const std::stop_token stop = fw::stop_token(app);  // the application's end stops the drag at once
  for (uint32_t step = 0; cells(app).dragging.load() && step < max_steps; ++step) {
    if (auto now = w.cursor_position()) (void)w.set_position(drag_position(start, cursor0, *now));
    if (!fw::sleep_for(stop, period)) break;
  }
  cells(app).dragging.store(false);
}

Result<void> screenshots_panel_start_drag(const fw::AppHandle& app) {
  auto w = app.window(PANEL_LABEL);
  if (!w) return fail(std::string(PANEL_NOT_FOUND));
  auto cursor = w->cursor_position();
  if (!cursor) return fail(cursor.error());
  auto pos = w->outer_position();
  if (!pos) return fail(pos.error());
  if (cells(app).dragging.exchange(true)) return {};
  app.runtime().spawn_detached(
      [app, w, start = *pos, c0 = *cursor] { run_drag_loop(app, *w, start, c0); });
  return {};
}

void screenshots_panel_end_drag(const fw::AppHandle& app) { cells(app).dragging.store(false); }

Result<void> screenshots_panel_set_editing(const fw::AppHandle& app, bool active) {
  auto w = app.window(PANEL_LABEL);
  if (!w) return fail(std::string(PANEL_NOT_FOUND));
  if (!active) {
    std::optional<SavedFrame> saved;
    {
      std::lock_guard lock(cells(app).pre_edit_mu);
      saved = std::exchange(cells(app).pre_edit, std::nullopt);
    }
    if (saved) {
      (void)w->set_size(fw::PhysicalSize{saved->width, saved->height});
      (void)w->set_position(fw::PhysicalPosition{saved->x, saved->y});
    }
    return {};
  }
  auto size = w->outer_size();
  auto pos = w->outer_position();
  if (size && pos) {
    std::lock_guard lock(cells(app).pre_edit_mu);
    cells(app).pre_edit = SavedFrame{size->width, size->height, pos->x, pos->y};
  }
  std::optional<fw::Monitor> display;
  if (auto cur = w->current_monitor(); cur && *cur) display = **cur;
  if (!display)
    if (auto all = w->available_monitors(); all && !all->empty()) display = all->front();
  if (display) {
    auto [sz, at] = editing_frame(*display);
    (void)w->set_size(sz);
    (void)w->set_position(at);
  }
  (void)w->set_focus();
  return {};
}

}  // namespace korvale::window::panels
