// Process-wide dictation state (the flags other modules read).
//
// Minimal for now: the flags the overlay and the cursor watcher need, and the
// lifecycle lock that serialises press, release, finish and cancel. The
// dictation flow adds the rest of its state here.
#pragma once

#include <atomic>
#include <mutex>

namespace korvale::dictation::state {

// A dictation capture is running.
inline std::atomic<bool> DICTATE_RECORDING{false};
// Dictation mode: set while the overlay is shown in a style or for speech.
inline std::atomic<bool> DICTATE_MODE_ON{false};
// Hands-free recording is on.
inline std::atomic<bool> HANDS_FREE_ACTIVE{false};
// Serialises press, release, finish and cancel.
inline std::mutex DICTATE_LIFECYCLE;

}  // namespace korvale::dictation::state
