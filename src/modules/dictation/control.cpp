#include "modules/dictation/control.hpp"

#include <mutex>

#include "modules/dictation/capture.hpp"
#include "modules/dictation/finish.hpp"
#include "modules/dictation/state.hpp"

namespace korvale::dictation::control {

Result<void> dictate_cancel(const fw::AppHandle& app) {
  auto& f = state::flags(app);
  {
    std::lock_guard lock(f.lifecycle);
    if (!f.recording.load()) return {};
    capture::stop_and_drop(app);
    f.recording.store(false);
  }
  (void)state::take_press_start(app);
  app.emit("dictate://record-stop", nullptr);
  app.emit("dictate://cancelled", nullptr);
  return {};
}

Result<void> dictate_finish_now(const fw::AppHandle& app) {
  auto& f = state::flags(app);
  bool type = false;
  CapturedAudio taken;
  {
    std::lock_guard lock(f.lifecycle);
    if (!f.recording.load()) return {};
    type = f.hands_free_active.load();
    taken = capture::stop_and_take(app, /*keep_stream=*/false);
    f.recording.store(false);
  }
  (void)state::take_press_start(app);
  finish::spawn_finish(app, std::move(taken), type);
  return {};
}

}  // namespace korvale::dictation::control
