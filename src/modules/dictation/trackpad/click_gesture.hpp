// The three-finger trackpad click, one set of cells per app.
//
// With three fingers resting on the pad, a left click is swallowed and
// drives dictation: with dictation mode off it is a tap (press, then release
// when the press worked), which switches dictation mode on; with it on, the
// press starts a capture and the release finishes it after a hold of at least
// 350 ms (monotonic clock), or cancels it after a shorter one. Actions run in
// click order through one queue; a failing one prints
// "[korvale] gesture action failed: {}". Clicks the program posted itself,
// and every click while the gesture is off, pass untouched.
//
// `enabled` is read by the click tap on its own thread; `set_enabled` is
// called by every settings save and by the shutdown. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "platform/trackpad.hpp"

namespace korvale::gesture::macos {

// Action codes: 0 press, 1 release, 2 cancel, 3 tap (press, then release
// when the press worked).
using GestureHandler = std::function<void(std::uint8_t code)>;

struct GestureCells {
  std::atomic<bool> enabled{true};
  // A three-finger click is down and was taken / it started a recording.
  std::atomic<bool> gesture_active{false};
  std::atomic<bool> recording{false};
  // Touches of the latest contact frame.
  std::atomic<std::uint32_t> finger_count{0};
  std::atomic<bool> installed{false};

  // The action runner (set by install), and when the current three-finger
  // click went down (monotonic milliseconds), both under `mu`.
  std::mutex mu;
  GestureHandler handler;
  std::optional<std::uint64_t> contact_at_ms;
};

// The app's cells (made on first use).
inline GestureCells& gesture_cells(const fw::AppHandle& app) { return app.state_or_default<GestureCells>(); }

// Stores the switch. Switching off ends a gesture that had started a
// recording: both flags are cleared, the installed handler (if any) is called
// with code 2, and the last-contact time is cleared. Never fails.
void set_enabled(const fw::AppHandle& app, bool enabled);

struct GestureConfig {
  // Monotonic milliseconds.
  std::function<std::uint64_t()> now_ms;
  // Runs one action code (default: the dictation lifecycle).
  std::function<Result<void>(const fw::AppHandle&, std::uint8_t code)> run;
  static GestureConfig defaults();
};
GestureConfig config(const fw::AppHandle& app);
// The app's trackpad hub (made with the app's cells; the "trackpad" platform
// input feeds it).
std::shared_ptr<platform::trackpad::Hub> trackpad_hub(const fw::AppHandle& app);
void edit_config(const fw::AppHandle& app, const std::function<void(GestureConfig&)>& fn);

// The contact-frame callback: stores the finger count.
void contact_callback(const fw::AppHandle& app, std::uint32_t fingers);
// The click tap's callback; answers true to swallow the click.
bool click_callback(const fw::AppHandle& app, const platform::trackpad::Click& click);
// The click tap's thread body, once, until stop is requested: without a tap
// it prints "[korvale] gesture: event tap unavailable (accessibility?)" and ends.
void run_click_tap(const fw::WeakAppHandle& app, std::stop_token stop);

// Once per app: the action runner, the switch (`enabled`, from the
// settings), the finger counts ("[korvale] gesture: MTDeviceCreateList
// returned null" without them) and the click tap's thread.
Result<void> install(const fw::AppHandle& app, bool enabled);

// The "trackpad" platform input: {"fingers": n}, or {"button": "down"|"up",
// "own"?: bool} answering {"swallowed": bool}.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::gesture::macos
