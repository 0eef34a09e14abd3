// The trackpad gesture's switch and its process-wide cells.
//
// `ENABLED` is read by the trackpad tap on its own thread; `set_enabled` is
// called by every settings save. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace korvale::gesture::macos {

// Called with a gesture action code; code 2 ends a gesture's recording.
using GestureHandler = std::function<void(std::uint8_t code)>;

inline std::atomic<bool> ENABLED{true};
// A three-finger gesture is in progress / it started a recording.
inline std::atomic<bool> GESTURE_ACTIVE{false};
inline std::atomic<bool> RECORDING{false};

// The installed gesture handler, if any.
struct Dispatch {
  std::mutex mu;
  GestureHandler handler;
};
inline Dispatch DISPATCH;

// Time of the last trackpad contact (milliseconds, monotonic), if any.
struct ContactAt {
  std::mutex mu;
  std::optional<std::uint64_t> at_ms;
};
inline ContactAt CONTACT_AT;

// Stores the switch. Switching off ends a gesture that had started a
// recording: both flags are cleared, the installed handler (if any) is called
// with code 2, and the last-contact time is cleared. Never fails.
void set_enabled(bool enabled);

}  // namespace korvale::gesture::macos
