// The dictation state other modules read, one set per app.
//
// Minimal for now: the flags the overlay and the cursor watcher need, and the
// lifecycle lock that serialises press, release, finish and cancel. The
// dictation flow adds the rest of its state here.
#pragma once

#include <atomic>
#include <mutex>

#include "framework/app.hpp"

namespace korvale::dictation::state {

struct DictationFlags {
  // A dictation capture is running.
  std::atomic<bool> recording{false};
  // Dictation mode: set while the overlay is shown in a style or for speech.
  std::atomic<bool> mode_on{false};
  // Hands-free recording is on.
  std::atomic<bool> hands_free_active{false};
  // Serialises press, release, finish and cancel.
  std::mutex lifecycle;
};

// The app's flags (made on first use).
inline DictationFlags& flags(const fw::AppHandle& app) { return app.state_or_default<DictationFlags>(); }

}  // namespace korvale::dictation::state
