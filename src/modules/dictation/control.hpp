// Dictation control operations used by other modules.
#pragma once

#include "framework/app.hpp"

namespace korvale::dictation::control {

// Cancels a running dictation without transcribing it. Under the lifecycle
// lock: nothing when no capture runs; otherwise clears DICTATE_RECORDING and
// HANDS_FREE_ACTIVE, then (lock released) emits "dictate://record-stop" and
// "dictate://cancelled". Always succeeds. Blocking; call from a task.
Result<void> dictate_cancel(const fw::AppHandle& app);

}  // namespace korvale::dictation::control
