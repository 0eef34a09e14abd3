#include "modules/dictation/key_tap/tap.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "framework/lifetime.hpp"
#include "framework/transport.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/press_release.hpp"
#include "modules/dictation/serial_queue.hpp"
#include "modules/dictation/key_tap/key_tap.hpp"
#include "modules/dictation/key_tap/key_cells.hpp"
#include "modules/dictation/state.hpp"
#include "util/log.hpp"

namespace korvale::dictation_gesture::macos {

namespace kt = platform::key_tap;

namespace {

constexpr auto kRel = std::memory_order_release;
constexpr auto kAcq = std::memory_order_acquire;

// The app's tap configuration, dispatcher queue and current tap.
struct TapRuntime {
  std::mutex config_mu;
  TapConfig config = TapConfig::defaults();

  std::shared_ptr<dictation::SerialQueue> queue = std::make_shared<dictation::SerialQueue>();

  std::mutex tap_mu;
  std::shared_ptr<kt::Tap> tap;
};

TapRuntime& runtime_of(const fw::AppHandle& app) { return app.state_or_default<TapRuntime>(); }

Result<void> run_lifecycle(const fw::AppHandle& app, const Sent& s) {
  namespace dg = dictation::gesture;
  switch (s.action) {
    case Action::Press: return dg::dictate_press(app);
    case Action::Release: return dg::dictate_release(app);
    case Action::Cancel: return dictation::control::dictate_cancel(app);
    case Action::HandsFreeDown: return dg::hands_free_down(app);
    case Action::HandsFreeUp: dg::hands_free_up(app, s.held_ms); return {};
    case Action::HandsFreeKey: dg::hands_free_key(app); return {};
  }
  return {};
}

// One action of the dispatcher.
void dispatch_one(const fw::AppHandle& app, const Sent& next) {
  const bool key_action =
      next.action == Action::Press || next.action == Action::Release || next.action == Action::Cancel;
  // The dictation key does nothing while a hands-free capture runs.
  if (key_action && dictation::state::flags(app).hands_free_active.load()) return;
  if (auto r = config(app).run(app, next); !r) util::logf("", "dictation gesture action failed: {}", r.error());
}

void tap_thread(const fw::WeakAppHandle& weak, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto tap = kt::create([weak](const kt::Event& e) {
      if (auto app = weak.upgrade()) tap_callback(*app, e);
    });
    std::chrono::milliseconds retry{2000};
    if (auto app = weak.upgrade()) {
      retry = config(*app).retry;
      if (!tap) {
        if (!tap_cells(*app).tap_warned.exchange(true))
          util::logf("", "dictation gesture: event tap unavailable until Accessibility is granted — retrying");
      } else {
        std::lock_guard lock(runtime_of(*app).tap_mu);
        runtime_of(*app).tap = *tap;
      }
    }
    if (tap) {
      (*tap)->run(stop);
      if (auto app = weak.upgrade()) {
        std::lock_guard lock(runtime_of(*app).tap_mu);
        runtime_of(*app).tap.reset();
      }
      tap->reset();
    }
    (void)fw::sleep_for(stop, retry);
  }
}

}  // namespace

TapConfig TapConfig::defaults() {
  TapConfig c;
  c.now_ms = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  };
  c.run = &run_lifecycle;
  return c;
}

TapConfig config(const fw::AppHandle& app) {
  auto& rt = runtime_of(app);
  std::lock_guard lock(rt.config_mu);
  return rt.config;
}

void edit_config(const fw::AppHandle& app, const std::function<void(TapConfig&)>& fn) {
  auto& rt = runtime_of(app);
  std::lock_guard lock(rt.config_mu);
  fn(rt.config);
}

void apply_keys(const fw::AppHandle& app, std::string_view dictate, std::string_view hands_free) {
  TapCells& cells = tap_cells(app);
  if (auto key = modifier_token(dictate)) {
    const std::uint64_t packed = pack_key(key->keycode, key->mask);
    // An unchanged key keeps a press in progress.
    if (!cells.enabled.load(kAcq) || cells.key.load(kAcq) != packed) {
      cells.pressed.store(false, kRel);
      cells.suppressed.store(false, kRel);
      cells.key.store(packed, kRel);
      cells.enabled.store(true, kRel);
    }
  } else if (cells.enabled.load(kAcq)) {
    // Shortcut text is handled by the global-shortcut layer, not the tap.
    cells.pressed.store(false, kRel);
    cells.suppressed.store(false, kRel);
    cells.enabled.store(false, kRel);
  }

  cells.hf_pressed.store(false, kRel);
  cells.hf_keyed.store(false, kRel);
  if (auto key = modifier_token(hands_free)) {
    cells.hf_key.store(pack_key(key->keycode, key->mask), kRel);
    cells.hf_enabled.store(true, kRel);
  } else {
    cells.hf_enabled.store(false, kRel);
  }
}

void send(const fw::AppHandle& app, Sent sent) {
  runtime_of(app).queue->push(app, [sent](const fw::AppHandle& a) { dispatch_one(a, sent); });
}

void tap_callback(const fw::AppHandle& app, const kt::Event& e) {
  if (e.type == kt::EventType::TapDisabled) {
    std::shared_ptr<kt::Tap> tap;
    {
      std::lock_guard lock(runtime_of(app).tap_mu);
      tap = runtime_of(app).tap;
    }
    if (tap) tap->enable();
    return;
  }
  if (shortcut_cells(app).paused.load(kAcq)) return;
  TapCells& c = tap_cells(app);
  const bool key_down = e.type == kt::EventType::KeyDown;
  const bool flags_changed = e.type == kt::EventType::FlagsChanged;

  if (c.hf_enabled.load(kAcq)) {
    const std::uint64_t hf = c.hf_key.load(kAcq);
    if (key_down) {
      if (c.hf_pressed.load() && !e.own && !c.hf_keyed.exchange(true)) send(app, {Action::HandsFreeKey});
    } else if (flags_changed && e.code == key_code(hf)) {
      const uint64_t now = config(app).now_ms();
      if ((e.flags & key_mask(hf)) != 0) {
        c.hf_pressed.store(true);
        c.hf_keyed.store(false);
        c.hf_down_at_ms.store(now);
        send(app, {Action::HandsFreeDown});
      } else if (c.hf_pressed.exchange(false)) {
        const uint64_t at = c.hf_down_at_ms.load();
        send(app, {Action::HandsFreeUp, now >= at ? now - at : 0});
      }
    }
  }

  if (c.enabled.load(kAcq)) {
    const std::uint64_t key = c.key.load(kAcq);
    if (flags_changed) {
      if (e.code != key_code(key)) return;
      if ((e.flags & key_mask(key)) != 0) {
        c.pressed.store(true);
        c.suppressed.store(false);
        send(app, {Action::Press});
      } else if (c.pressed.exchange(false) && !c.suppressed.exchange(false)) {
        send(app, {Action::Release});
      }
    } else if (key_down) {
      if (!c.pressed.load() || e.own) return;
      const ShortcutCells& s = shortcut_cells(app);
      for (std::uint64_t combo : {s.snap.load(kAcq), s.snap_display.load(kAcq)}) {
        if (combo == kNoCombo) continue;
        if (e.code == key_code(combo) && (e.flags & key_mask(combo)) == key_mask(combo)) return;
      }
      c.suppressed.store(true);
      send(app, {Action::Cancel});
    }
  }
}

Result<void> install(const fw::AppHandle& app, std::string_view dictate, std::string_view hands_free) {
  if (tap_cells(app).installed.exchange(true)) return {};
  apply_keys(app, dictate, hands_free);
  (void)shortcut_cells(app).dispatch.set([weak = app.downgrade()](Action a) {
    if (auto live = weak.upgrade()) send(*live, {a});
  });
  if (!fw::own_thread(app, [weak = app.downgrade()](std::stop_token stop) { tap_thread(weak, stop); }))
    return fail("failed to spawn thread");
  return {};
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "key", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    auto e = platform::testing::key_tap::parse(args);
    if (!e) return fail(e.error());
    return Json(platform::testing::key_tap::deliver(*e));
  });
}

}  // namespace korvale::dictation_gesture::macos
