#include "modules/dictation/control.hpp"

#include "modules/dictation/state.hpp"

namespace korvale::dictation::control {

Result<void> dictate_cancel(const fw::AppHandle& app) {
  {
    std::lock_guard lock(state::DICTATE_LIFECYCLE);
    if (!state::DICTATE_RECORDING.load()) return {};
    // The microphone capture and the live transcript are stopped here once
    // the capture module lands.
    state::DICTATE_RECORDING.store(false);
    state::HANDS_FREE_ACTIVE.store(false);
  }
  app.emit("dictate://record-stop", nullptr);
  app.emit("dictate://cancelled", nullptr);
  return {};
}

}  // namespace korvale::dictation::control
