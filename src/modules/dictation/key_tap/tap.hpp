// The dictation-key tap: a keyboard watch on a thread of its own turns what
// the dictation key and the hands-free key do into actions, and one
// dispatcher runs the actions, one at a time and in the order sent, against
// the dictation lifecycle.
//
// The dictation key (a lone modifier): down → Press; up → Release, unless
// another key went down during the hold (each such key → Cancel; the two
// screenshot shortcuts pass). The hands-free key: down → HandsFreeDown; the
// first other key of the hold → HandsFreeKey; up → HandsFreeUp with the
// milliseconds it was held (monotonic clock). Events the program posted
// itself are skipped; while paused nothing happens at all. The dispatcher
// drops Press, Release and Cancel while a hands-free capture runs, and prints
// "[korvale] dictation gesture action failed: {}" for an action that fails.
//
// Thread-safe; the callback only reads and writes atomic cells and queues
// actions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/dictation/key_tap/shortcuts.hpp"
#include "platform/key_tap.hpp"

namespace korvale::dictation_gesture::macos {

// One action on its way to the dispatcher.
struct Sent {
  Action action = Action::Press;
  uint64_t held_ms = 0;  // HandsFreeUp only
  bool operator==(const Sent&) const = default;
};

struct TapConfig {
  // Monotonic milliseconds (the hands-free hold).
  std::function<uint64_t()> now_ms;
  // The pause between attempts to create the tap.
  std::chrono::milliseconds retry{2000};
  // Runs one action (default: the dictation lifecycle).
  std::function<Result<void>(const fw::AppHandle&, const Sent&)> run;

  static TapConfig defaults();
};

TapConfig config(const fw::AppHandle& app);
void edit_config(const fw::AppHandle& app, const std::function<void(TapConfig&)>& fn);

// Applies the dictation key `dictate` and the hands-free key `hands_free`
// (modifier names; anything else leaves that key to the global shortcuts).
// An unchanged dictation key keeps a hold in progress; a changed one ends it
// without a Release. The hands-free hold always starts afresh.
void apply_keys(const fw::AppHandle& app, std::string_view dictate, std::string_view hands_free);

// The state machine of one keyboard event.
void tap_callback(const fw::AppHandle& app, const platform::key_tap::Event& event);

// Queues an action for the dispatcher.
void send(const fw::AppHandle& app, Sent sent);

// Once per app: applies the keys, fills the action sender the global
// shortcuts use, and starts the tap thread, which creates the tap (printing
// "[korvale] dictation gesture: event tap unavailable until Accessibility is
// granted — retrying" once while it cannot) and retries after `retry`
// whenever the tap is gone. The thread ends with the app.
Result<void> install(const fw::AppHandle& app, std::string_view dictate, std::string_view hands_free);

// The "key" platform input: one keyboard event for the running taps.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::dictation_gesture::macos
