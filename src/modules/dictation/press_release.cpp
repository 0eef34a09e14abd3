#include "modules/dictation/press_release.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "modules/devices/cue/cue.hpp"
#include "modules/ui/cursor/watch.hpp"
#include "modules/dictation/capture.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/finish.hpp"
#include "modules/dictation/services.hpp"
#include "modules/dictation/state.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/ui/window/main_window.hpp"
#include "modules/ui/window/overlay.hpp"

namespace korvale::dictation::gesture {

namespace {

using std::chrono::milliseconds;

// Runs `fn` after `delay` when no capture has started since the one that
// produced generation `gen`. The task holds the app weakly.
void after(const fw::AppHandle& app, milliseconds delay, uint64_t gen, std::function<void(const fw::AppHandle&)> fn) {
  fw::WeakAppHandle weak = app.downgrade();
  app.runtime().run_after(delay, [weak, gen, fn = std::move(fn)] {
    auto a = weak.upgrade();
    if (!a || state::flags(*a).capture_generation.load() != gen) return;
    fn(*a);
  });
}

void play_start_cue(const fw::AppHandle& app) {
  cue::state(app).START_PLAYED.store(true);
  audio::recording::services(app).play_cue(app, 0);
}

}  // namespace

Result<void> dictate_press(const fw::AppHandle& app) {
  const Services svc = services(app);
  if (!settings::io::is_onboarded(app)) {
    (void)window::main_window::show_main_window(app);
    return {};
  }
  state::set_press_start(app, svc.now());
  if (!capture::permitted_or_ask(app)) return {};
  svc.stop_speaking(app);

  auto& f = state::flags(app);
  std::lock_guard lock(f.lifecycle);
  if (f.recording.exchange(true)) return {};
  if (auto r = capture::start(app, /*type_mode=*/true); !r) return r;
  (void)window::overlay::dictation_overlay_surface_for_press(app);
  app.emit("dictate://record-start", nullptr);
  const uint64_t gen = ++f.capture_generation;
  after(app, svc.timings.start_cue, gen, [](const fw::AppHandle& a) {
    if (state::flags(a).recording.load()) play_start_cue(a);
  });
  after(app, svc.timings.press_timeout, gen, [](const fw::AppHandle& a) {
    if (state::flags(a).recording.load()) (void)control::dictate_cancel(a);
  });
  return {};
}

Result<void> dictate_release(const fw::AppHandle& app) {
  const Services svc = services(app);
  // The release's own moment, before anything slow.
  const state::Instant now = svc.now();
  if (!settings::io::is_onboarded(app)) return {};
  const auto pressed = state::take_press_start(app);
  const bool tap =
      !pressed || std::chrono::duration_cast<milliseconds>(now - *pressed).count() < svc.timings.tap.count();

  auto& f = state::flags(app);
  bool was = false;
  CapturedAudio taken;
  {
    std::lock_guard lock(f.lifecycle);
    was = f.recording.exchange(false);
    if (was) taken = capture::stop_and_take(app, /*keep_stream=*/true);
  }
  if (tap) {
    if (capture::permitted_or_ask(app)) {
      cursor::watch::cells(app).overlay_up.store(true);
      (void)window::overlay::dictation_overlay_show(app);
    }
    return {};
  }
  if (was) finish::spawn_finish(app, std::move(taken), /*type=*/true);
  return {};
}

Result<void> dictate_click_start(const fw::AppHandle& app) {
  if (!settings::io::is_onboarded(app)) {
    (void)window::main_window::show_main_window(app);
    return {};
  }
  auto& f = state::flags(app);
  if (!cursor::watch::cells(app).overlay_up.load()) return {};
  if (!capture::permitted_or_ask(app)) return {};
  services(app).stop_speaking(app);

  std::lock_guard lock(f.lifecycle);
  if (f.recording.exchange(true)) return {};
  if (auto r = capture::start(app, /*type_mode=*/false); !r) return r;
  ++f.capture_generation;
  app.emit("dictate://record-start", nullptr);
  play_start_cue(app);
  return {};
}

Result<void> hands_free_down(const fw::AppHandle& app) {
  auto& f = state::flags(app);
  if (f.hands_free_active.load()) {
    f.hf_stop_on_up.store(true);
    return {};
  }
  if (f.recording.load()) return {};
  if (!settings::io::is_onboarded(app)) {
    (void)window::main_window::show_main_window(app);
    return {};
  }
  if (!capture::permitted_or_ask(app)) return {};
  const Services svc = services(app);
  svc.stop_speaking(app);

  std::lock_guard lock(f.lifecycle);
  if (f.recording.exchange(true)) return {};
  if (auto r = capture::start(app, /*type_mode=*/false); !r) return r;
  f.hands_free_active.store(true);
  f.hf_from_this_press.store(true);
  f.hf_announced.store(false);
  const uint64_t gen = ++f.capture_generation;
  after(app, svc.timings.hf_announce, gen, [](const fw::AppHandle& a) {
    if (state::flags(a).hands_free_active.load()) announce_hands_free(a);
  });
  after(app, svc.timings.hf_limit, gen, [](const fw::AppHandle& a) {
    if (state::flags(a).hands_free_active.load()) (void)control::dictate_finish_now(a);
  });
  return {};
}

void hands_free_up(const fw::AppHandle& app, uint64_t held_ms) {
  auto& f = state::flags(app);
  if (f.hf_stop_on_up.exchange(false)) {
    (void)control::dictate_finish_now(app);
    return;
  }
  if (f.hf_from_this_press.exchange(false) && f.hands_free_active.load()) {
    if (held_ms >= static_cast<uint64_t>(services(app).timings.hf_hold.count()))
      (void)control::dictate_finish_now(app);
    else
      announce_hands_free(app);
  }
}

void hands_free_key(const fw::AppHandle& app) {
  auto& f = state::flags(app);
  f.hf_stop_on_up.store(false);
  if (f.hf_from_this_press.load() && !f.hf_announced.load()) {
    f.hf_from_this_press.store(false);
    cancel_hands_free_quietly(app);
  }
}

void cancel_hands_free_quietly(const fw::AppHandle& app) {
  auto& f = state::flags(app);
  std::lock_guard lock(f.lifecycle);
  if (f.recording.exchange(false)) capture::stop_and_drop(app);
}

void announce_hands_free(const fw::AppHandle& app) {
  if (state::flags(app).hf_announced.exchange(true)) return;
  (void)window::overlay::dictation_overlay_surface_for_press(app);
  app.emit("dictate://record-start", Json{{"mode", "hands-free"}});
  play_start_cue(app);
}

}  // namespace korvale::dictation::gesture
