#include "modules/dictation/control.hpp"

#include "modules/dictation/state.hpp"

namespace korvale::dictation::control {

Result<void> dictate_cancel(const fw::AppHandle& app) {
  {
    state::DictationFlags& f = state::flags(app);
    std::lock_guard lock(f.lifecycle);
    if (!f.recording.load()) return {};
    // The microphone capture and the live transcript are stopped here once
    // the capture module lands.
    f.recording.store(false);
    f.hands_free_active.store(false);
  }
  app.emit("dictate://record-stop", nullptr);
  app.emit("dictate://cancelled", nullptr);
  return {};
}

}  // namespace korvale::dictation::control
