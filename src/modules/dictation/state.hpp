// The dictation state every way to start, end and finish a dictation shares,
// one set per app.
//
// Kept in a module of its own, below the dictation operations (which change
// it). Dictation mode (the overlay being up) is the cursor watcher's cell
// `overlay_up`; the screenshots taken during a capture are the microphone
// capture's marks (audio::recording::note_snap).
//
// Flags and counters are sequentially consistent atomics; a decision that
// depends on an old value swaps. `lifecycle` is held across the blocking start
// or stop of a capture together with the change of `recording`, never while a
// capture is transcribed or typed; the press time, the last
// transcript and the current live-typing record are short-held mutexes under
// which no other lock is taken. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "modules/devices/keystroke/sink.hpp"

namespace korvale::dictation::state {

// What one capture typed live (see keystroke::LiveTyping).
using keystroke::LiveTyping;

// The operation that cancels a running capture (registered by the dictation
// operations when they start one; see cancel_running).
using Canceller = void (*)(const fw::AppHandle&);

using Instant = std::chrono::steady_clock::time_point;

struct DictationFlags {
  // Serialises starting and stopping a capture with the change of `recording`.
  std::mutex lifecycle;
  // A dictation capture is running.
  std::atomic<bool> recording{false};
  // Partial transcripts of this capture are typed live.
  std::atomic<bool> type_mode{false};
  // The running capture was started by the hands-free key.
  std::atomic<bool> hands_free_active{false};
  // The next release of the hands-free key finishes the capture.
  std::atomic<bool> hf_stop_on_up{false};
  // The hands-free key is still in the press that started the capture.
  std::atomic<bool> hf_from_this_press{false};
  // The hands-free capture has been announced.
  std::atomic<bool> hf_announced{false};
  // Capture starts so far; a delayed task acts only while it holds its own start's value.
  std::atomic<uint64_t> capture_generation{0};
  // How a running capture is cancelled (null until a dictation start ran).
  std::atomic<Canceller> canceller{nullptr};

  // When the dictation key was last pressed (monotonic).
  std::mutex press_mu;
  std::optional<Instant> press_start;
  // The final text of the last delivered dictation.
  std::mutex last_mu;
  std::optional<std::string> last_transcript;
  // The live typing of the current (or last) capture.
  std::mutex live_mu;
  std::shared_ptr<LiveTyping> live;
};

// The app's flags (made on first use).
inline DictationFlags& flags(const fw::AppHandle& app) { return app.state_or_default<DictationFlags>(); }

// PRESS_START: store, take (leaving it empty), empty.
void set_press_start(const fw::AppHandle& app, Instant at);
std::optional<Instant> take_press_start(const fw::AppHandle& app);

// LAST_TRANSCRIPT.
void set_last_transcript(const fw::AppHandle& app, std::string text);
std::optional<std::string> last_transcript(const fw::AppHandle& app);

// A fresh live-typing record becomes the current one (a dictation start);
// answers it.
std::shared_ptr<LiveTyping> renew_live(const fw::AppHandle& app);
// The current record (made when none exists yet).
std::shared_ptr<LiveTyping> current_live(const fw::AppHandle& app);

// Cancels the running capture through the registered canceller. Without one
// (no dictation start ever ran, so no capture of ours is there to stop) it
// only clears `recording` and `hands_free_active` under the lifecycle lock
// and, when `recording` was set, emits "dictate://record-stop" and
// "dictate://cancelled". Blocking; never call it holding a dictation lock.
void cancel_running(const fw::AppHandle& app);

}  // namespace korvale::dictation::state
