#include "modules/ui/window/main_window.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "framework/plugins/store.hpp"
#include "modules/ui/window/placement.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "util/log.hpp"

namespace korvale::window::main_window {

namespace {

constexpr std::string_view kLabel = "main";
constexpr std::string_view kStore = "window-state.json";
constexpr std::string_view kNotFound = "main window not found";
constexpr double kMinStoredWidth = 759, kMinStoredHeight = 599;

// The main window's cells, one set per app.
struct MainCells {
  std::mutex programmatic_mu;
  std::optional<std::pair<double, double>> last_programmatic_size;  // under programmatic_mu
  std::atomic<bool> overlay_active{false};
  std::atomic<bool> hide_after_fullscreen_exit{false};
  std::atomic<bool> toolbar_shown{true};
};

MainCells& cells(const fw::AppHandle& app) { return app.state_or_default<MainCells>(); }

Result<std::shared_ptr<fw::Window>> main_or_fail(const fw::AppHandle& app) {
  auto w = app.window(kLabel);
  if (!w) return fail(std::string(kNotFound));
  return w;
}

std::shared_ptr<fw::plugins::Store> store_or_null(const fw::AppHandle& app) {
  auto s = fw::plugins::open_store(app, kStore);
  return s ? *s : nullptr;
}

// A JSON integer within the signed 64-bit range that also fits a physical
// coordinate (signed 32 bits); anything else does not count.
std::optional<int32_t> stored_coordinate(const fw::plugins::Store& s, std::string_view key) {
  auto v = s.get(key);
  if (!v) return std::nullopt;
  int64_t n;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
    n = int64_t(u);
  } else if (v->is_number_integer()) {
    n = v->get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return int32_t(n);
}

std::optional<double> stored_number(const fw::plugins::Store& s, std::string_view key) {
  auto v = s.get(key);
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::pair<double, double>> valid_size(const fw::plugins::Store& s) {
  auto w = stored_number(s, "window.w");
  auto h = stored_number(s, "window.h");
  if (!w || !h || *w < DEFAULT_WIDTH || *h < DEFAULT_HEIGHT) return std::nullopt;
  return std::pair{*w, *h};
}

// True only when the window positively reports full screen.
bool in_fullscreen(const fw::Window& w) { return w.is_fullscreen().value_or(false); }

void leave_overlay(const fw::AppHandle& app) {
  cells(app).overlay_active.store(false);
  (void)window_effects::window_set_panel_mode(app, kLabel, false);
  (void)window_effects::window_reset_space_behavior(app, kLabel);
}

// Show then focus; focus is not tried after a failed show. An explicit show
// cancels a hide still pending from an earlier full-screen close.
Result<void> show_and_focus(const fw::AppHandle& app, fw::Window& w) {
  cells(app).hide_after_fullscreen_exit.store(false);
  if (auto r = w.show(); !r) return r;
  return w.set_focus();
}

void on_resized(const fw::AppHandle& app, fw::Window& w, fw::PhysicalSize size) {
  bool fs = in_fullscreen(w);
  bool was_shown = cells(app).toolbar_shown.exchange(!fs);
  if (was_shown != !fs) (void)window_effects::window_set_toolbar_visible(app, kLabel, !fs);
  if (fs) return;
  // The pending hide belongs to the resize that ends full screen (the
  // previous resize seen was in full screen); a later, unrelated resize only
  // clears a flag left behind.
  bool pending = cells(app).hide_after_fullscreen_exit.exchange(false);
  if (pending && !was_shown) (void)w.hide();
  double scale = w.scale_factor().value_or(1.0);
  if (!(scale > 0)) scale = 1.0;
  double lw = size.width / scale, lh = size.height / scale;
  if (consume_programmatic(app, lw, lh)) return;
  if (lw >= kMinStoredWidth && lh >= kMinStoredHeight) {
    if (auto s = store_or_null(app)) {
      s->set("window.w", lw);
      s->set("window.h", lh);
    }
  }
}

void on_event(const fw::AppHandle& app, fw::Window& w, fw::WindowEvent& ev) {
  switch (ev.kind) {
    case fw::WindowEvent::CloseRequested:
      ev.prevent_close();
      app.emit("board://flush", nullptr);
      (void)hide_leaving_no_space(app, w);
      break;
    case fw::WindowEvent::Focused:
      if (!ev.focused && cells(app).overlay_active.load() && !in_fullscreen(w)) leave_overlay(app);
      break;
    case fw::WindowEvent::Resized:
      on_resized(app, w, ev.size);
      break;
    case fw::WindowEvent::Moved:
      if (!in_fullscreen(w))
        if (auto s = store_or_null(app)) {
          s->set("window.x", ev.position.x);
          s->set("window.y", ev.position.y);
        }
      break;
    default:
      break;
  }
}

// Onboarding and annotation: the size is marked programmatic before it is set,
// so the resize it causes is not stored. Nothing happens in full screen.
Result<void> set_mode_size(const fw::AppHandle& app, std::pair<double, double> (*size_for)(const fw::AppHandle&)) {
  auto w = main_or_fail(app);
  if (!w) return fail(w.error());
  if (in_fullscreen(**w)) return {};
  auto [width, height] = size_for(app);
  mark_programmatic(app, width, height);
  return (*w)->set_size(fw::LogicalSize{width, height});
}

std::pair<double, double> stored_or_default(const fw::AppHandle& app) {
  return read_persisted_size(app).value_or(std::pair{DEFAULT_WIDTH, DEFAULT_HEIGHT});
}

}  // namespace

Result<void> install(const fw::AppHandle& app) {
  auto w = app.window(kLabel);
  if (!w) return fail("webview not found");
  if (auto r = window_effects::window_reset_space_behavior(app, kLabel); !r)
    util::log_raw("[korvale main-window] space-behavior setup failed: " + r.error());
  if (auto r = window_effects::window_use_unified_toolbar(app, kLabel); !r)
    util::log_raw("[korvale main-window] unified-toolbar setup failed: " + r.error());

  if (auto s = store_or_null(app)) {
    auto x = stored_coordinate(*s, "window.x");
    auto y = stored_coordinate(*s, "window.y");
    if (x && y) (void)w->set_position(fw::PhysicalPosition{*x, *y});
    if (auto size = valid_size(*s)) (void)w->set_size(fw::LogicalSize{size->first, size->second});
  }
  (void)placement::ensure_window_visible(*w);

  // The handler holds neither the application nor the window strongly: the
  // window keeps its handlers and the application keeps the window.
  std::weak_ptr<fw::Window> weak_window = w;
  fw::WeakAppHandle weak_app = app.downgrade();
  w->on_window_event([weak_window, weak_app](fw::WindowEvent& ev) {
    auto win = weak_window.lock();
    auto a = weak_app.upgrade();
    if (win && a) on_event(*a, *win, ev);
  });
  return {};
}

Result<void> hide_leaving_no_space(const fw::AppHandle& app, fw::Window& window) {
  if (in_fullscreen(window)) {
    cells(app).hide_after_fullscreen_exit.store(true);
    auto r = window.set_fullscreen(false);
    if (!r) cells(app).hide_after_fullscreen_exit.store(false);  // no exit is coming
    return r;
  }
  return window.hide();
}

void restore_plain_window(const fw::AppHandle& app, fw::Window& window) {
  leave_overlay(app);
  if (in_fullscreen(window)) return;
  (void)placement::ensure_window_on_active_display(window);
}

Result<void> show_main_window(const fw::AppHandle& app) {
  auto w = main_or_fail(app);
  if (!w) return fail(w.error());
  restore_plain_window(app, **w);
  return show_and_focus(app, **w);
}

Result<void> toggle_window(const fw::AppHandle& app) {
  auto w = main_or_fail(app);
  if (!w) return fail(w.error());
  bool visible = (*w)->is_visible();
  auto focused = (*w)->is_focused();
  if (!focused) return fail(focused.error());
  if (visible && *focused) return hide_leaving_no_space(app, **w);
  if (visible) return (*w)->set_focus();
  restore_plain_window(app, **w);
  return show_and_focus(app, **w);
}

Result<void> hide_main_window(const fw::AppHandle& app) {
  auto w = main_or_fail(app);
  if (!w) return fail(w.error());
  app.emit("board://flush", nullptr);
  return hide_leaving_no_space(app, **w);
}

bool main_window_is_visible(const fw::AppHandle& app) {
  auto w = app.window(kLabel);
  return w && w->is_visible();
}

Result<void> recenter_main_window(const fw::AppHandle& app) {
  auto w = main_or_fail(app);
  if (!w) return fail(w.error());
  if (in_fullscreen(**w)) {
    cells(app).hide_after_fullscreen_exit.store(false);  // leaving to recentre, not to hide
    (void)(*w)->set_fullscreen(false);
  }
  leave_overlay(app);
  (void)placement::recenter_window_on_cursor(**w);
  return show_and_focus(app, **w);
}

Result<void> show_main_window_overlay(const fw::AppHandle& app) {
  auto w = main_or_fail(app);
  if (!w) return fail(w.error());
  if (!in_fullscreen(**w)) {
    if (auto r = window_effects::window_set_panel_mode(app, kLabel, true); !r) return r;
    if (auto r = window_effects::window_overlay_active_space(app, kLabel); !r) return r;
    cells(app).overlay_active.store(true);
    (void)placement::ensure_window_on_active_display(**w);
  }
  return show_and_focus(app, **w);
}

Result<void> set_onboarding_mode(const fw::AppHandle& app, bool active) {
  if (active) return set_mode_size(app, [](const fw::AppHandle&) { return std::pair{ONBOARDING_WIDTH, ONBOARDING_HEIGHT}; });
  return set_mode_size(app, &stored_or_default);
}

Result<void> set_annotation_mode(const fw::AppHandle& app, bool active) {
  if (active)
    return set_mode_size(app, [](const fw::AppHandle& a) {
      auto [w, h] = read_persisted_size(a).value_or(std::pair{ANNOTATION_MIN_WIDTH, ANNOTATION_MIN_HEIGHT});
      return std::pair{std::max(w, ANNOTATION_MIN_WIDTH), std::max(h, ANNOTATION_MIN_HEIGHT)};
    });
  return set_mode_size(app, &stored_or_default);
}

std::optional<std::pair<double, double>> read_persisted_size(const fw::AppHandle& app) {
  auto s = store_or_null(app);
  if (!s) return std::nullopt;
  return valid_size(*s);
}

void mark_programmatic(const fw::AppHandle& app, double width, double height) {
  MainCells& c = cells(app);
  std::lock_guard lock(c.programmatic_mu);
  c.last_programmatic_size = std::pair{width, height};
}

bool consume_programmatic(const fw::AppHandle& app, double width, double height) {
  MainCells& c = cells(app);
  std::lock_guard lock(c.programmatic_mu);
  if (!c.last_programmatic_size) return false;
  auto [pw, ph] = *c.last_programmatic_size;
  if (std::abs(pw - width) < 2 && std::abs(ph - height) < 2) {
    c.last_programmatic_size.reset();
    return true;
  }
  return false;
}

bool overlay_active(const fw::AppHandle& app) { return cells(app).overlay_active.load(); }
bool hide_after_fullscreen_exit_pending(const fw::AppHandle& app) {
  return cells(app).hide_after_fullscreen_exit.load();
}

}  // namespace korvale::window::main_window
