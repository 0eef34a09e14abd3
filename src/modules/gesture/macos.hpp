// The trackpad gesture's switch and its cells, one set per app.
//
// `enabled` is read by the trackpad tap on its own thread; `set_enabled` is
// called by every settings save. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/app.hpp"

namespace korvale::gesture::macos {

// Called with a gesture action code; code 2 ends a gesture's recording.
using GestureHandler = std::function<void(std::uint8_t code)>;

struct GestureCells {
  std::atomic<bool> enabled{true};
  // A three-finger gesture is in progress / it started a recording.
  std::atomic<bool> gesture_active{false};
  std::atomic<bool> recording{false};

  // The installed gesture handler, if any, and the time of the last trackpad
  // contact (milliseconds, monotonic), if any; both under `mu`.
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

}  // namespace korvale::gesture::macos
