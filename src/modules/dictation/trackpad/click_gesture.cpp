#include "modules/dictation/trackpad/click_gesture.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "framework/lifetime.hpp"
#include "framework/transport.hpp"
#include "modules/ui/cursor/watch.hpp"
#include "modules/dictation/control.hpp"
#include "modules/dictation/press_release.hpp"
#include "modules/dictation/serial_queue.hpp"
#include "util/log.hpp"

namespace korvale::gesture::macos {

namespace tp = platform::trackpad;

namespace {

// A click held this long or longer is transcribed; a shorter one is thrown away.
constexpr std::uint64_t kLongClickMs = 350;

struct GestureRuntime {
  std::mutex mu;
  GestureConfig config = GestureConfig::defaults();
  std::shared_ptr<dictation::SerialQueue> queue = std::make_shared<dictation::SerialQueue>();
  std::shared_ptr<tp::ClickTap> tap;
  // The app's own trackpad hub: its contact callbacks and click taps.
  const std::shared_ptr<tp::Hub> hub = tp::make_hub();
};

GestureRuntime& runtime_of(const fw::AppHandle& app) { return app.state_or_default<GestureRuntime>(); }

Result<void> run_lifecycle(const fw::AppHandle& app, std::uint8_t code) {
  namespace dg = dictation::gesture;
  switch (code) {
    case 0: return dg::dictate_press(app);
    case 1: return dg::dictate_release(app);
    case 2: return dictation::control::dictate_cancel(app);
    case 3:
      if (auto r = dg::dictate_press(app); !r) return r;
      return dg::dictate_release(app);
    default: return {};
  }
}

void dispatch(const fw::AppHandle& app, std::uint8_t code) {
  GestureHandler handler;
  {
    std::lock_guard lock(gesture_cells(app).mu);
    handler = gesture_cells(app).handler;
  }
  if (handler) handler(code);
}

}  // namespace

GestureConfig GestureConfig::defaults() {
  GestureConfig c;
  c.now_ms = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };
  c.run = &run_lifecycle;
  return c;
}

std::shared_ptr<tp::Hub> trackpad_hub(const fw::AppHandle& app) { return runtime_of(app).hub; }

GestureConfig config(const fw::AppHandle& app) {
  auto& rt = runtime_of(app);
  std::lock_guard lock(rt.mu);
  return rt.config;
}

void edit_config(const fw::AppHandle& app, const std::function<void(GestureConfig&)>& fn) {
  auto& rt = runtime_of(app);
  std::lock_guard lock(rt.mu);
  fn(rt.config);
}

void set_enabled(const fw::AppHandle& app, bool enabled) {
  GestureCells& cells = gesture_cells(app);
  cells.enabled.store(enabled, std::memory_order_release);
  if (enabled) return;
  bool was_active = cells.gesture_active.exchange(false, std::memory_order_acq_rel);
  bool was_recording = was_active && cells.recording.exchange(false, std::memory_order_acq_rel);
  if (was_recording) {
    GestureHandler handler;
    {
      std::lock_guard lock(cells.mu);
      handler = cells.handler;
    }
    // Called outside the lock: the handler may post work that installs or
    // reads the handler again.
    if (handler) handler(2);
  }
  std::lock_guard lock(cells.mu);
  cells.contact_at_ms.reset();
}

void contact_callback(const fw::AppHandle& app, std::uint32_t fingers) { gesture_cells(app).finger_count.store(fingers); }

bool click_callback(const fw::AppHandle& app, const tp::Click& click) {
  GestureCells& c = gesture_cells(app);
  if (click.type == tp::ClickType::TapDisabled) {
    std::shared_ptr<tp::ClickTap> tap;
    {
      std::lock_guard lock(runtime_of(app).mu);
      tap = runtime_of(app).tap;
    }
    if (tap) tap->enable();
    return false;
  }
  if (!c.enabled.load() || click.own) return false;
  if (click.type == tp::ClickType::Down) {
    if (c.finger_count.load() != 3) return false;
    c.gesture_active.store(true);
    {
      std::lock_guard lock(c.mu);
      c.contact_at_ms = config(app).now_ms();
    }
    if (cursor::watch::cells(app).overlay_up.load()) {
      c.recording.store(true);
      dispatch(app, 0);
    } else {
      c.recording.store(false);
    }
    return true;
  }
  // Up.
  if (!c.gesture_active.exchange(false)) return false;
  std::optional<std::uint64_t> down_at;
  {
    std::lock_guard lock(c.mu);
    down_at = std::exchange(c.contact_at_ms, std::nullopt);
  }
  const std::uint64_t now = config(app).now_ms();
  const bool long_click = down_at && now >= *down_at && now - *down_at >= kLongClickMs;
  const bool started = c.recording.exchange(false);
  dispatch(app, !started ? 3 : long_click ? 1 : 2);
  return true;
}

void run_click_tap(const fw::WeakAppHandle& weak, std::stop_token stop) {
  std::shared_ptr<tp::ClickTap> tap;
  {
    auto app = weak.upgrade();
    if (!app) return;
    auto made = tp::create_click_tap(trackpad_hub(*app), [weak](const tp::Click& click) {
      auto live = weak.upgrade();
      return live ? click_callback(*live, click) : false;
    });
    if (!made) {
      util::logf("", "gesture: event tap unavailable (accessibility?)");
      return;
    }
    tap = std::move(*made);
    std::lock_guard lock(runtime_of(*app).mu);
    runtime_of(*app).tap = tap;
  }
  // Only the weak handle while the tap runs: the thread never keeps the app alive.
  tap->run(std::move(stop));
}

Result<void> install(const fw::AppHandle& app, bool enabled) {
  GestureCells& cells = gesture_cells(app);
  if (cells.installed.exchange(true)) return {};
  {
    auto queue = runtime_of(app).queue;
    std::lock_guard lock(cells.mu);
    if (!cells.handler)
      cells.handler = [weak = app.downgrade(), queue](std::uint8_t code) {
        auto live = weak.upgrade();
        if (!live) return;
        // One queue: a release or cancel never overtakes its press.
        queue->push(*live, [code](const fw::AppHandle& a) {
          if (auto r = config(a).run(a, code); !r) util::logf("", "gesture action failed: {}", r.error());
        });
      };
  }
  cells.enabled.store(enabled);
  if (!tp::watch_contacts(*trackpad_hub(app), [weak = app.downgrade()](std::uint32_t fingers) {
        if (auto live = weak.upgrade()) contact_callback(*live, fingers);
      }))
    util::logf("", "gesture: MTDeviceCreateList returned null");
  if (!fw::own_thread(app, [weak = app.downgrade()](std::stop_token stop) { run_click_tap(weak, std::move(stop)); }))
    return fail("failed to spawn thread");
  return {};
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "trackpad", [](const fw::AppHandle& app, const Json& args) -> Result<Json> {
    if (!args.is_object()) return fail("trackpad: expected an object");
    if (args.contains("fingers")) {
      const Json& f = args["fingers"];
      if (!f.is_number_unsigned() || f.get<std::uint64_t>() > 0xFFFF'FFFFull)
        return fail("trackpad: fingers: expected an unsigned 32-bit integer");
      platform::testing::trackpad::set_fingers(*trackpad_hub(app), f.get<std::uint32_t>());
      return Json(nullptr);
    }
    tp::Click click;
    const Json button = args.value("button", Json());
    if (button == "down")
      click.type = tp::ClickType::Down;
    else if (button == "up")
      click.type = tp::ClickType::Up;
    else
      return fail("trackpad: expected \"fingers\" or \"button\": \"down\"|\"up\"");
    if (args.contains("own")) {
      if (!args["own"].is_boolean()) return fail("trackpad: own: expected a boolean");
      click.own = args["own"].get<bool>();
    }
    return Json{{"swallowed", platform::testing::trackpad::click(*trackpad_hub(app), click)}};
  });
}

}  // namespace korvale::gesture::macos
