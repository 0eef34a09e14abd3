#include "modules/ui/cursor/watch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "framework/lifetime.hpp"
#include "modules/ui/cursor/dock.hpp"
#include "modules/ui/cursor/hot_zone.hpp"
#include "modules/ui/cursor/main_wait.hpp"
#include "modules/ui/cursor/position.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "platform/desktop.hpp"
#include "util/log.hpp"

namespace korvale::cursor::watch {

namespace {

constexpr auto PERIOD = std::chrono::milliseconds(33);
constexpr auto VISIBILITY_WAIT = std::chrono::milliseconds(1000);

WatchState::Display display_of(const fw::Monitor& m) {
  return {m.position.x, m.position.y, m.size.width, m.size.height};
}

// Posts the pointer shape to the main thread without waiting.
void post_pointer_shape(const fw::AppHandle& app, bool pointing_hand) {
  (void)app.main_loop().post([app, pointing_hand] {
    if (!app.on_main_thread()) return;
    platform::desktop().set_cursor(pointing_hand ? platform::CursorShape::PointingHand : platform::CursorShape::Arrow);
  });
}

}  // namespace

PillFrame pill_frame(const fw::Monitor& monitor) {
  const auto w = uint32_t(std::max(0.0, std::trunc(monitor.scale_factor * 1000)));
  const int64_t x = int64_t(monitor.position.x) + (int64_t(monitor.size.width) - int64_t(w)) / 2;
  return {fw::PhysicalPosition{int32_t(x), monitor.position.y}, fw::PhysicalSize{w, monitor.size.height}};
}

void position_overlay_on_monitor(fw::Window& window, const fw::Monitor& monitor) {
  const PillFrame f = pill_frame(monitor);
  (void)window.set_size(f.size);
  (void)window.set_position(f.position);
}

WatchCells& cells(const fw::AppHandle& app) { return app.state_or_default<WatchCells>(); }

std::optional<ApplyTask> converge_click_through(const fw::AppHandle& app, bool over_zone) {
  WatchCells& c = cells(app);
  const bool accept = c.click_through_override.load() == 1 || over_zone;
  const uint8_t wanted = accept ? APPLIED_ACCEPT : APPLIED_PASS_THROUGH;
  if (c.click_through_applied.load() == wanted) return std::nullopt;
  // Coalesce: one apply at a time; a later tick retries if still needed.
  if (c.apply_in_flight.exchange(true)) return std::nullopt;
  // The attempt is over when it has run or was dropped unrun (the runtime
  // had drained): either way the next tick may try again.
  struct Attempt {
    explicit Attempt(fw::AppHandle a) : app(std::move(a)) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
      if (!over) cells(app).apply_in_flight.store(false);
    }
    // Ends the attempt before its result is delivered, so a caller that has
    // waited for it can tick again at once.
    void end() {
      over = true;
      cells(app).apply_in_flight.store(false);
    }
    fw::AppHandle app;
    bool over = false;
  };
  auto attempt = std::make_shared<Attempt>(app);
  return app.runtime().spawn([attempt, wanted] {
    const fw::AppHandle& app = attempt->app;
    auto r = window_effects::window_set_click_through(app, OVERLAY_LABEL, wanted == APPLIED_PASS_THROUGH);
    if (r)
      cells(app).click_through_applied.store(wanted);
    else
      util::logf("cursor", "click-through apply failed (retrying next tick): {}", r.error());
    attempt->end();
  });
}

TickOutcome tick(const fw::AppHandle& app, WatchState& st) {
  TickOutcome out;
  auto window = app.window(OVERLAY_LABEL);
  if (!window) return out;
  auto pointer = window->cursor_position();
  if (!pointer) return out;
  const double px = pointer->x, py = pointer->y;

  if (!cells(app).style_pill.load()) {
    out.apply = converge_click_through(app, false);
    st.hover = false;
    return out;
  }

  if (cells(app).overlay_up.load()) {
    bool moved = false;
    if (position::locked(app).load()) {
      st.last_display.reset();
    } else if (auto m = watch::monitor_under_cursor(app)) {
      const auto d = display_of(*m);
      if (!(st.last_display && *st.last_display == d)) {
        position_overlay_on_monitor(*window, *m);
        st.hover = false;
        st.last_display = d;
        moved = true;
      }
    }
    st.tick_counter += 1;
    if (!st.dock_sampled || moved || st.tick_counter % 3 == 0) {
      auto pass = dock::sample_dock_for_pill(app, *window, *pointer, !st.dock_sampled, st.last_dock_height);
      if (pass.found) {
        st.dock_sampled = true;
        st.last_dock_height = pass.last_height;
      }
    }
  } else {
    st.last_display.reset();
    st.dock_sampled = false;
  }

  auto visible = detail::ask_main_within<bool>(app, VISIBILITY_WAIT, [window] { return window->is_visible(); });
  if (!visible || !*visible) {
    st.hover = false;
    return out;
  }
  auto pos = window->outer_position();
  if (!pos) return out;
  const double wx = pos->x, wy = pos->y;
  const double s = window->scale_factor().value_or(1.0);
  const auto main_zone = hot_zone::zones(app).main.get();
  const auto hud_zone = hot_zone::zones(app).hud.get();
  const bool in_main = main_zone && hot_zone::contains(*main_zone, wx, wy, s, px, py);
  const bool in_hud = hud_zone && hot_zone::contains(*hud_zone, wx, wy, s, px, py);

  if (in_main) app.emit("dictate://cursor-pos", Json{{"x", (px - wx) / s}, {"y", (py - wy) / s}});
  out.apply = converge_click_through(app, in_main || in_hud);
  if (in_main != st.hover) {
    post_pointer_shape(app, in_main);
    if (in_main) {
      app.emit("dictate://hover-enter", nullptr);
    } else {
      app.emit("dictate://cursor-pos", nullptr);
      app.emit("dictate://hover-leave", nullptr);
    }
    st.hover = in_main;
  }
  return out;
}

void start_pill_cursor_watch(const fw::AppHandle& app) {
  if (cells(app).started.exchange(true)) return;
  // A thread the app owns: it ends when the run drains.
  auto started = fw::own_thread(app, [weak = app.downgrade()](std::stop_token stop) {
    WatchState st;
    while (fw::sleep_for(stop, PERIOD)) {
      auto app = weak.upgrade();
      if (!app) break;
      (void)tick(*app, st);
    }
  });
  if (!started) util::logf("", "cursor watch: {}", started.error());
}

std::optional<fw::Monitor> monitor_under_cursor(const fw::AppHandle& app) {
  auto window = app.window(OVERLAY_LABEL);
  if (!window) return std::nullopt;
  auto pointer = window->cursor_position();
  if (!pointer) return std::nullopt;
  auto list = window->available_monitors();
  if (!list) return std::nullopt;
  for (const auto& m : *list)
    if (m.contains(pointer->x, pointer->y)) return m;
  return std::nullopt;
}

}  // namespace korvale::cursor::watch
