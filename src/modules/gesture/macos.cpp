#include "modules/gesture/macos.hpp"

namespace korvale::gesture::macos {

void set_enabled(bool enabled) {
  ENABLED.store(enabled, std::memory_order_release);
  if (enabled) return;
  bool was_active = GESTURE_ACTIVE.exchange(false, std::memory_order_acq_rel);
  bool was_recording = RECORDING.exchange(false, std::memory_order_acq_rel);
  if (was_active && was_recording) {
    GestureHandler handler;
    {
      std::lock_guard lock(DISPATCH.mu);
      handler = DISPATCH.handler;
    }
    // Called outside the lock: the handler may post work that installs or
    // reads the dispatch slot again.
    if (handler) handler(2);
  }
  std::lock_guard lock(CONTACT_AT.mu);
  CONTACT_AT.at_ms.reset();
}

}  // namespace korvale::gesture::macos
