#include "modules/ui/window/overlay.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "framework/lifetime.hpp"
#include "framework/desktop_inputs.hpp"
#include "framework/plugins/store.hpp"
#include "modules/ui/cursor/watch.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/ui/native_window/native_window.hpp"
#include "modules/ui/window/screenshots_panel.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "util/log.hpp"
#include "util/numeric.hpp"

namespace korvale::window::overlay {

namespace {

constexpr int DRAG_MAX_MOVES = 4000;
constexpr auto DRAG_PERIOD = std::chrono::milliseconds(8);


struct UserStyle {
  bool pill = false;
  bool always_show = false;
};

// The settings' overlay choices; the defaults when the file cannot be read.
UserStyle load_user_style(const fw::AppHandle& app) {
  auto s = settings::io::settings_load(app);
  if (!s) return {false, false};
  return {s->dictation_style == settings::types::DictationStyle::Pill, s->dictation_always_show};
}

std::shared_ptr<fw::Window> overlay_window(const fw::AppHandle& app) { return app.window(OVERLAY_LABEL); }

std::optional<fw::Monitor> first_monitor(const fw::Window& window) {
  auto list = window.available_monitors();
  if (!list || list->empty()) return std::nullopt;
  return list->front();
}

void order_front_logged(const fw::AppHandle& app, const fw::Window& window) {
  if (auto r = native_window::order_front_inactive(app, window); !r)
    util::logf("overlay", "order_front_inactive: {}", r.error());
}

// The drag task's body: follows the pointer until the flag drops or the
// move limit is reached, then stores the position.
void run_drag(fw::AppHandle app, std::shared_ptr<fw::Window> window, fw::LogicalPosition start,
              fw::PhysicalPoint start_pointer, double s0) {
  const std::stop_token stop = fw::stop_token(app);  // the application's end stops the drag at once
  for (int moves = 0; moves < DRAG_MAX_MOVES && cells(app).dragging.load(); ++moves) {
    if (auto p = window->cursor_position()) {
      double c = s0;
      if (auto m = monitor_under_cursor(app)) c = m->scale_factor;
      (void)window->set_position(fw::LogicalPosition{start.x + p->x / c - start_pointer.x / c,
                                                     start.y + p->y / c - start_pointer.y / c});
    }
    if (!fw::sleep_for(stop, DRAG_PERIOD)) break;
  }
  cells(app).dragging.store(false);
  if (auto pos = window->outer_position()) write_persisted_dictation_pos(app, pos->x, pos->y);
  cells(app).positioned.store(true);
}

}  // namespace

OverlayCells& cells(const fw::AppHandle& app) { return app.state_or_default<OverlayCells>(); }

// -- Show, hide, visibility ------------------------------------------------------

Result<void> show_overlay_in_user_style(const fw::AppHandle& app, bool transient) {
  const UserStyle style = load_user_style(app);
  const bool now_transient = !style.always_show && (transient || cells(app).transient.load());
  cells(app).transient.store(now_transient);
  configure_overlay_for_style(app, style.pill);
  cursor::watch::cells(app).overlay_up.store(true);
  auto window = overlay_window(app);
  if (!window) return fail(std::string(NOT_FOUND));
  app.emit("dictate://show", Json{{"transient", now_transient}});
  order_front_logged(app, *window);
  return {};
}

Result<void> dictation_overlay_show(const fw::AppHandle& app) {
  cells(app).transient.store(false);
  return show_overlay_in_user_style(app, false);
}

Result<void> dictation_overlay_surface_for_press(const fw::AppHandle& app) {
  const bool visible = dictation_overlay_is_visible(app);
  return show_overlay_in_user_style(app, !visible);
}

bool dictation_overlay_is_visible(const fw::AppHandle& app) {
  auto window = overlay_window(app);
  return window && window->is_visible();
}

Result<void> dictation_overlay_hide(const fw::AppHandle& app) {
  if (const auto svc = fw::services_snapshot<Services>(app); svc->cancel_dictation) svc->cancel_dictation(app);
  cursor::watch::cells(app).click_through_override.store(0);
  cells(app).transient.store(false);
  if (auto window = overlay_window(app)) {
    if (auto r = native_window::order_out_inactive(app, *window); !r) return r;
  }
  cursor::watch::cells(app).overlay_up.store(false);
  app.emit("dictate://hide", Json::object());
  return {};
}

Result<bool> dictation_overlay_toggle(const fw::AppHandle& app) {
  if (dictation_overlay_is_visible(app)) {
    if (auto r = dictation_overlay_hide(app); !r) return fail(r.error());
    return false;
  }
  if (auto r = dictation_overlay_show(app); !r) return fail(r.error());
  return true;
}

// -- Styles and placement -----------------------------------------------------------

void configure_overlay_for_style(const fw::AppHandle& app, bool pill) {
  auto window = overlay_window(app);
  if (!window) return;
  cursor::watch::cells(app).style_pill.store(pill);
  if (pill) {
    cursor::watch::cells(app).click_through_override.store(0);
    auto m = monitor_under_cursor(app);
    if (!m) m = first_monitor(*window);
    if (m) cursor::watch::position_overlay_on_monitor(*window, *m);
    cursor::watch::start_pill_cursor_watch(app);
    return;
  }
  cursor::watch::cells(app).click_through_override.store(1);
  cursor::watch::start_pill_cursor_watch(app);
  {
    std::lock_guard lock(cells(app).height_mu);
    cells(app).height = CARD_HEIGHT;
  }
  (void)window->set_size(fw::LogicalSize{CARD_WIDTH, CARD_HEIGHT});
  place_dictation_overlay(app, *window);
}

void on_screens_changed(const fw::AppHandle& app) {
  auto window = overlay_window(app);
  if (!window) return;
  if (cursor::watch::cells(app).style_pill.load()) {
    auto m = monitor_under_cursor(app);
    if (!m) m = first_monitor(*window);
    if (m) cursor::watch::position_overlay_on_monitor(*window, *m);
    return;
  }
  place_dictation_overlay(app, *window);
}

fw::PhysicalPosition card_default_position(const fw::Monitor& m) {
  const int64_t w = int64_t(std::trunc(m.scale_factor * CARD_WIDTH));
  const int64_t x = int64_t(m.position.x) + (int64_t(m.size.width) - w) / 2;
  const int64_t y = int64_t(m.position.y) + int64_t(std::trunc(m.scale_factor * CARD_TOP_OFFSET));
  return {int32_t(x), int32_t(y)};
}

std::optional<int64_t> stored_coordinate(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<uint64_t>();
    if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(u);
  }
  return std::nullopt;
}

bool point_on_a_monitor(const fw::Window& window, int64_t x, int64_t y) {
  auto list = window.available_monitors();
  if (!list) return false;
  for (const auto& m : *list)
    if (m.contains(double(x), double(y))) return true;
  return false;
}

void place_dictation_overlay(const fw::AppHandle& app, fw::Window& window) {
  if (auto store = fw::plugins::open_store(app, WINDOW_STATE_STORE)) {
    auto x = stored_coordinate((*store)->get(KEY_X));
    auto y = stored_coordinate((*store)->get(KEY_Y));
    if (x && y && point_on_a_monitor(window, *x, *y)) {
      (void)window.set_position(fw::PhysicalPosition{int32_t(*x), int32_t(*y)});
      cells(app).positioned.store(true);
      return;
    }
  }
  if (cells(app).positioned.load()) {
    if (auto pos = window.outer_position(); pos && point_on_a_monitor(window, pos->x, pos->y)) return;
  }
  auto m = monitor_under_cursor(app);
  if (!m) m = first_monitor(window);
  if (m) (void)window.set_position(card_default_position(*m));
  cells(app).positioned.store(true);
}

void write_persisted_dictation_pos(const fw::AppHandle& app, int32_t x, int32_t y) {
  auto store = fw::plugins::open_store(app, WINDOW_STATE_STORE);
  if (!store) return;
  (*store)->set(std::string(KEY_X), Json(x));
  (*store)->set(std::string(KEY_Y), Json(y));
}

// -- Height and dragging ----------------------------------------------------------------

Result<void> dictation_overlay_set_height(const fw::AppHandle& app, double height) {
  // Checked before anything narrows it to the window's integer size.
  if (auto ok = util::check_range(height, MIN_HEIGHT, MAX_HEIGHT, "height"); !ok) return fail(ok.error());
  {
    std::lock_guard lock(cells(app).height_mu);
    if (std::abs(cells(app).height - height) < 0.5) return {};
    cells(app).height = height;
  }
  auto window = overlay_window(app);
  if (!window) return fail(std::string(NOT_FOUND));
  return window->set_size(fw::LogicalSize{CARD_WIDTH, height});
}

Result<std::optional<fw::JoinHandle<std::monostate>>> begin_drag(const fw::AppHandle& app) {
  auto window = overlay_window(app);
  if (!window) return fail(std::string(NOT_FOUND));
  auto pointer = window->cursor_position();
  if (!pointer) return fail(pointer.error());
  auto outer = window->outer_position();
  if (!outer) return fail(outer.error());
  const double s0 = window->scale_factor().value_or(1.0);
  if (cells(app).dragging.exchange(true)) return std::optional<fw::JoinHandle<std::monostate>>{};
  const fw::LogicalPosition start{outer->x / s0, outer->y / s0};
  return std::optional{app.runtime().spawn(
      [app, window, start, p0 = *pointer, s0] { run_drag(app, window, start, p0, s0); })};
}

Result<void> dictation_overlay_start_drag(const fw::AppHandle& app) {
  auto r = begin_drag(app);
  if (!r) return fail(r.error());
  return {};
}

void dictation_overlay_end_drag(const fw::AppHandle& app) { cells(app).dragging.store(false); }

// -- Speech output ----------------------------------------------------------------------

void dictation_overlay_begin_speak(const fw::AppHandle& app) {
  cells(app).transient.store(false);
  configure_overlay_for_style(app, false);
  cursor::watch::cells(app).overlay_up.store(true);
  if (auto window = overlay_window(app)) order_front_logged(app, *window);
}

void dictation_overlay_end_speak(const fw::AppHandle& app) {
  configure_overlay_for_style(app, load_user_style(app).pill);
  if (auto window = overlay_window(app)) (void)native_window::order_front_inactive(app, *window);
}

// -- Start-up -------------------------------------------------------------------------------

Result<void> ensure_overlay_window_setup(const fw::AppHandle& app) {
  using window_effects::float_at_absolute_level;
  using window_effects::window_set_panel_mode;
  constexpr int64_t OVER_FULLSCREEN = 101, ABOVE_SCREEN_CAPTURE = 1600;

  if (!overlay_window(app)) return fail("primary dictation overlay missing");
  fw::desktop_inputs::on_screens_changed(app, &on_screens_changed);
  if (auto r = window_set_panel_mode(app, OVERLAY_LABEL, true); !r)
    util::logf("overlay", "make-panel setup failed: {}", r.error());
  if (auto r = float_at_absolute_level(app, OVERLAY_LABEL, OVER_FULLSCREEN); !r)
    util::logf("overlay", "floats-over-fullscreen setup failed: {}", r.error());

  if (app.window("recording-toolbar")) {
    if (auto r = window_set_panel_mode(app, "recording-toolbar", true); !r)
      util::logf("overlay", "make-panel recording-toolbar: {}", r.error());
    if (auto r = float_at_absolute_level(app, "recording-toolbar", ABOVE_SCREEN_CAPTURE); !r)
      util::logf("overlay", "floats-above-screen-capture recording-toolbar: {}", r.error());
  }
  for (std::string_view label : {std::string_view("drawing-overlay"), std::string_view("screenshots-panel")}) {
    if (!app.window(label)) continue;
    if (auto r = window_set_panel_mode(app, label, true); !r)
      util::logf("overlay", "make-panel {}: {}", label, r.error());
    if (auto r = float_at_absolute_level(app, label, OVER_FULLSCREEN); !r)
      util::logf("overlay", "floats-over-fullscreen {}: {}", label, r.error());
  }
  window::panels::install_screenshots_panel(app);
  if (app.window("region-picker")) {
    if (auto r = window_set_panel_mode(app, "region-picker", true); !r)
      util::logf("overlay", "make-panel region-picker: {}", r.error());
    if (auto r = float_at_absolute_level(app, "region-picker", OVER_FULLSCREEN); !r)
      util::logf("overlay", "floats-over-fullscreen region-picker: {}", r.error());
  }
  return {};
}

}  // namespace korvale::window::overlay
