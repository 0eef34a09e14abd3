// The running screen recording: one recorder child process at a time, started,
// paused (SIGSTOP), continued (SIGCONT) and ended (SIGCONT, then SIGINT) with
// signals sent through the kill program.
//
// The recorder is the platform's screen-recording tool
// (platform/screen_recorder.hpp), given the argument list
//   -v -x (-g | -G<device id>) [-D<n>] [-R<x>,<y>,<w>,<h>] -o PATH.
//
// Thread-safety: `ScreenCaptureState::mu` guards the slot, the start
// reservation and the options; it is held only for short sections, never
// across starting the recorder, a kill run or a wait. `paused` changes only
// under the lock, before its signal is sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "platform/screen_recorder.hpp"

namespace korvale::screen_capture {

// The recording in progress.
struct Slot {
  std::unique_ptr<platform::screen_recorder::Child> child;  // ended when dropped while it runs
  std::filesystem::path output;                              // the video file being written
  std::chrono::steady_clock::time_point started;            // taken just before the slot is stored
  bool paused = false;
};

// What the state runs; tests replace them.
struct Options {
  std::optional<std::string> program;  // the recorder; none: platform::screen_recorder::program()
  std::string kill_program = "/bin/kill";
  // How long a stop waits for the recorder after SIGINT before it kills it.
  std::chrono::milliseconds stop_limit{10000};
  // How long a stop holds its interrupt back until the recorder says it
  // records (a recorder that never says so is interrupted after this).
  std::chrono::milliseconds ready_limit{10000};
};

// Managed state (one instance per application, registered empty at start-up).
struct ScreenCaptureState {
  std::mutex mu;
  std::optional<Slot> slot;  // present from a successful start until a stop takes it
  bool starting = false;     // a start has reserved the slot and is starting its recorder
  Options options;

  // The recorder's process id; none without a recording.
  std::optional<pid_t> current_pid();
  // Whole seconds since the recording started (paused time included).
  std::optional<uint64_t> elapsed_secs();
  bool is_recording();
  bool is_paused();
};

// A rectangle in global logical points.
struct Rect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// The recorder's arguments (without the program): -v, -x, -G<id> or -g, then
// -D<n> with a display, -R<x>,<y>,<w>,<h> with a region, -o and the path.
std::vector<std::string> recorder_args(const std::string& output, const std::optional<std::string>& device_id,
                                       std::optional<uint32_t> display, const std::optional<Rect>& region);

// Starts a recording into `output`. The slot is reserved in the same lock
// section that checks for one, so two starts never both run a recorder.
// Errors: "a recording is already in progress", "mkdir output parent: {}",
// "non-utf8 output path", "screencapture binary missing" (the program does
// not exist), "spawn screencapture: {}".
Result<void> start(ScreenCaptureState& state, const std::filesystem::path& output,
                   const std::optional<std::string>& microphone, std::optional<uint32_t> display,
                   const std::optional<Rect>& region);

// Ends the recording: takes the slot, continues the recorder, waits until it
// records (at most the ready limit: an interrupt before could lose the whole
// file), interrupts it and waits at most the stop limit (then kills it).
// Answers the output path.
// Errors: "no recording in progress", "child has no pid (already exited?)",
// "send SIGCONT: {}", "/bin/kill -CONT exited with {}", "send SIGINT: {}",
// "/bin/kill -INT exited with {}", "wait child: {}" (a recorder past the
// limit: "wait child: recorder did not exit within {} s"). The recording is
// over after any stop that found one.
Result<std::filesystem::path> stop(ScreenCaptureState& state);

// Pause / resume: "no recording", "child has no pid", "send SIGSTOP: {}" /
// "send SIGCONT: {}", "/bin/kill -STOP exited with {}" / "/bin/kill -CONT
// exited with {}" (the flag is put back). Pausing a paused recording (or
// resuming a running one) sends nothing and succeeds.
Result<void> pause(ScreenCaptureState& state);
Result<void> resume(ScreenCaptureState& state);

// The capture device's id for a microphone's display name: the first
// capture-capable input device of that exact name. None for an empty name,
// "default", or no match (logged).
std::optional<std::string> unique_id_for_audio_device(std::string_view name);

}  // namespace korvale::screen_capture
