// The dictation state other modules read, one set per app.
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

#include "framework/app.hpp"

namespace korvale::dictation::state {

// A screenshot taken during a capture: its number and the seconds into the capture.
struct SnapMark {
  uint32_t number = 0;
  float seconds = 0;
};

struct DictationFlags {
  // A dictation capture is running.
  std::atomic<bool> recording{false};
  // Dictation mode: set while the overlay is shown in a style or for speech.
  std::atomic<bool> mode_on{false};
  // Hands-free recording is on.
  std::atomic<bool> hands_free_active{false};
  // Serialises press, release, finish and cancel.
  std::mutex lifecycle;
  // Partial transcripts of this capture are typed live into the focused application.
  std::atomic<bool> type_mode{false};
  // Code points typed live into the focused application during this capture.
  std::atomic<uint64_t> live_typed_chars{0};
  // Screenshots taken during the capture, in the order noted (see note_snap).
  std::mutex snaps_mu;
  std::vector<SnapMark> pending_snaps;
};

// The app's flags (made on first use).
inline DictationFlags& flags(const fw::AppHandle& app) { return app.state_or_default<DictationFlags>(); }

// Appends one mark.
inline void note_snap(const fw::AppHandle& app, uint32_t number, float seconds) {
  auto& f = flags(app);
  std::lock_guard lock(f.snaps_mu);
  f.pending_snaps.push_back({number, seconds});
}

// Every pending mark in the order noted; leaves the list empty.
inline std::vector<SnapMark> take_snaps(const fw::AppHandle& app) {
  auto& f = flags(app);
  std::vector<SnapMark> out;
  std::lock_guard lock(f.snaps_mu);
  std::swap(out, f.pending_snaps);
  return out;
}

}  // namespace korvale::dictation::state
