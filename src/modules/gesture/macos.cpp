#include "modules/gesture/macos.hpp"

namespace korvale::gesture::macos {

void set_enabled(const fw::AppHandle& app, bool enabled) {
  GestureCells& cells = gesture_cells(app);
  cells.enabled.store(enabled, std::memory_order_release);
  if (enabled) return;
  bool was_active = cells.gesture_active.exchange(false, std::memory_order_acq_rel);
  bool was_recording = cells.recording.exchange(false, std::memory_order_acq_rel);
  if (was_active && was_recording) {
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

}  // namespace korvale::gesture::macos
