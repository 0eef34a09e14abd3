// A listen-only watch over the whole keyboard: key-down and modifier
// (flags-changed) events of every application, in the macOS key-code and
// event-flag space (key code 54 is Right Command; flags carry the
// device-independent modifier bits and the left/right bits, e.g. 0x100010
// for Right Command down). A watch never holds back or alters an event.
//
// Linux: the headless desktop delivers what `platform::testing::key_tap`
// feeds (the program's "key" platform input calls it); creating a tap fails
// while the Accessibility permission is denied (platform/permissions.hpp).
// Thread-safe.
#pragma once

#include <stop_token>

#include <cstdint>
#include <functional>
#include <memory>

#include "util/result.hpp"

namespace korvale::platform::key_tap {

enum class EventType { KeyDown, FlagsChanged, TapDisabled };

struct Event {
  EventType type = EventType::KeyDown;
  uint16_t code = 0;
  uint64_t flags = 0;
  bool own = false;  // posted by this program (carries its own-event marker)
  bool operator==(const Event&) const = default;
};

// The modifier bits of the event flags.
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;

using Callback = std::function<void(const Event&)>;

class Tap {
 public:
  virtual ~Tap() = default;
  // Delivers the events to the callback on the calling thread, one at a
  // time and in order, until stop is requested.
  virtual void run(std::stop_token stop) = 0;
  // Turns a tap the system disabled on again.
  virtual void enable() = 0;
};

// A new tap. Error: "event tap unavailable" while Accessibility is not granted.
Result<std::shared_ptr<Tap>> create(Callback callback);

}  // namespace korvale::platform::key_tap

namespace korvale::platform::testing::key_tap {

// Hands the event to every running tap (each delivers its events in the
// order fed); answers how many took it.
size_t deliver(const platform::key_tap::Event& event);
// The taps created and not yet destroyed, and how often a tap was re-enabled.
size_t live_taps();
size_t enables();

// {"type": "key_down"|"flags_changed"|"tap_disabled", "code"?: 0..65535,
// "flags"?: unsigned, "own"?: bool} (what the "key" platform input takes).
Result<platform::key_tap::Event> parse(const Json& args);

}  // namespace korvale::platform::testing::key_tap
