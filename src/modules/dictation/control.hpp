// Ending a running dictation capture other than by a key release: cancel
// throws it away untranscribed, finish-now ends it and finishes it like a
// release.
//
// Both take the lifecycle lock around the stop and do nothing when no capture
// runs; both leave the dictation idle (`recording` and `hands_free_active`
// clear, the press time empty) and empty the live-stream slot. Neither
// touches the hands-free key's flags or dictation mode, nor erases text typed
// live. Blocking; call from a task.
#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::dictation::control {

// Emits "dictate://record-stop", then "dictate://cancelled" (after the lock
// is given back). A failing stop is swallowed. Never fails.
Result<void> dictate_cancel(const fw::AppHandle& app);

// Spawns the finish of the stopped capture: typed when it was a hands-free
// capture, else copied to the pasteboard only. Never fails.
Result<void> dictate_finish_now(const fw::AppHandle& app);

}  // namespace korvale::dictation::control
