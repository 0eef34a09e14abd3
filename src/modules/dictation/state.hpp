// Process-wide dictation state (the flags other modules read).
//
// Minimal for now: the flags the overlay and the cursor watcher need, and the
// lifecycle lock that serialises press, release, finish and cancel. The
// dictation flow adds the rest of its state here.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace korvale::dictation::state {

// A dictation capture is running.
inline std::atomic<bool> DICTATE_RECORDING{false};
// Dictation mode: set while the overlay is shown in a style or for speech.
inline std::atomic<bool> DICTATE_MODE_ON{false};
// Hands-free recording is on.
inline std::atomic<bool> HANDS_FREE_ACTIVE{false};
// Serialises press, release, finish and cancel.
inline std::mutex DICTATE_LIFECYCLE;
// Partial transcripts of this capture are typed live into the focused application.
inline std::atomic<bool> DICTATE_TYPE_MODE{false};
// Code points typed live into the focused application during this capture.
inline std::atomic<uint64_t> DICTATE_LIVE_TYPED_CHARS{0};

// A screenshot taken during a capture: its number and the seconds into the capture.
struct SnapMark {
  uint32_t number = 0;
  float seconds = 0;
};

inline std::mutex PENDING_SNAPS_MU;
inline std::vector<SnapMark> PENDING_SNAPS;

// Appends one mark.
inline void note_snap(uint32_t number, float seconds) {
  std::lock_guard lock(PENDING_SNAPS_MU);
  PENDING_SNAPS.push_back({number, seconds});
}

// Every pending mark in the order noted; leaves the list empty.
inline std::vector<SnapMark> take_snaps() {
  std::vector<SnapMark> out;
  std::lock_guard lock(PENDING_SNAPS_MU);
  std::swap(out, PENDING_SNAPS);
  return out;
}

}  // namespace korvale::dictation::state
