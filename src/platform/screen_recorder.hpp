// The screen-recording tool: which program records, the child process that
// runs it, and what our own recorder turns its arguments into.
//
// The recorder is an executable given the argument list of a screen recording
//   -v -x (-g | -G<device id>) [-D<n>] [-R<x>,<y>,<w>,<h>] -o PATH
// (video, no sounds, the default or a named microphone, a display ordinal, a
// rectangle in global logical points, the output file). It records until it is
// interrupted (SIGINT), when it finishes the file and exits; SIGSTOP and
// SIGCONT pause and continue it.
//
// On Linux the program is `korvale-screenrec` (src/tools/), found beside the
// running executable unless KORVALE_SCREENREC names another executable. It
// replaces itself with ffmpeg (exec), so the signals reach ffmpeg itself:
// with an X display (DISPLAY set) the rectangle of the X screen through
// x11grab and the microphone through ALSA; headless, a paced test picture
// (testsrc2) and a sine tone, so recordings work without a screen.
//
// Two descriptors tie the recorder to the program (their numbers are in the
// child's environment; a recorder that does not know them may ignore them):
// - READY_FD_ENV names a pipe the recorder writes to once it records (our
//   tool: ffmpeg's first progress report, which follows the output's header).
//   Until then an interrupt could end it before it can finish a file, so a
//   stop waits for that word (`Child::wait_ready`).
// - LIFELINE_FD_ENV names a pipe only the program holds the other end of: it
//   reads end of file once the program is gone, however it ended. Our tool
//   then interrupts its ffmpeg (which finishes the file) and kills it when
//   it has not ended after ten seconds, so no recorder outlives the program.
//
// `Child` is the running recorder. Thread-safe: `id` may be read while
// another thread waits; `wait_for`, `wait_ready` and `kill` are for one caller
// at a time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvale::platform::screen_recorder {

inline constexpr const char* PROGRAM_ENV = "KORVALE_SCREENREC";
inline constexpr std::string_view TOOL = "korvale-screenrec";
inline constexpr const char* READY_FD_ENV = "KORVALE_RECORDER_READY_FD";
inline constexpr const char* LIFELINE_FD_ENV = "KORVALE_RECORDER_LIFELINE_FD";

// The recorder to run: KORVALE_SCREENREC when set and not empty, else the
// tool in the folder of the running executable (its bare name when that
// folder cannot be read).
std::string program();

// How a finished child ended: an exit code or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  // "exit status: N" or "signal: N".
  std::string text() const;
};

// A child process started from an argument vector (no shell) with our
// standard input, output and error, the ready pipe's writing end as
// descriptor 3 and the lifeline's reading end as descriptor 4 (named in its
// environment, see above), no signal blocked and every signal at its default
// action. The process is killed (SIGKILL) and reaped when the handle is
// dropped while it has not been waited for; the lifeline closes with it.
class Child {
 public:
  // Starts argv[0] (looked up on PATH unless it holds a slash). Error: the
  // system's error number (ENOENT when the program does not exist).
  static std::expected<std::unique_ptr<Child>, int> spawn(const std::vector<std::string>& argv);

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The process id; none once the process has been reaped.
  std::optional<pid_t> id() const;

  // Waits at most `limit` for the process to end. The exit status, or none
  // when it still runs after the limit. Error: the system's text of a failed wait.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

  // Waits at most `limit` for the recorder's first word on the ready pipe.
  // True once it has spoken (at once on later calls); false when the limit
  // passed, or the recorder closed the pipe or ended without a word.
  bool wait_ready(std::chrono::milliseconds limit);

  // SIGKILL and reap (nothing once reaped).
  void kill();

 private:
  Child(pid_t pid, int ready_fd, int lifeline_fd) : pid_(pid), ready_fd_(ready_fd), lifeline_fd_(lifeline_fd) {}
  void close_pipes();
  std::atomic<pid_t> pid_;  // 0 once reaped
  int ready_fd_ = -1;       // reading end of the ready pipe
  int lifeline_fd_ = -1;    // the program's end of the lifeline
  bool ready_ = false;
};

// The ALSA name of a capture device from its display name: the "hw:C,D" in
// a trailing "(hw:C,D)" (how PortAudio names ALSA hardware), else the name
// itself (ALSA's own PCM names such as "default" or "pulse").
std::string capture_device_id(std::string_view device_name);

// -- Our recorder's arguments (pure; used by korvale-screenrec) -----------------

struct Rectangle {
  int64_t x = 0, y = 0;
  uint64_t width = 0, height = 0;
};

struct ToolArgs {
  std::optional<std::string> microphone;  // -G<id>; none: -g (the default input)
  std::optional<uint32_t> display;        // -D<n>
  std::optional<Rectangle> region;        // -R<x>,<y>,<w>,<h>
  std::string output;                     // -o PATH
};

// Reads the recorder's argument list (without the program). Errors name the
// offending argument ("unknown argument: …", "bad -R: …", "missing -o PATH").
Result<ToolArgs> parse_args(const std::vector<std::string>& args);

// Even and at least 2 (the encoder's 4:2:0 pictures need even sides), at most
// 16384.
uint64_t even_side(uint64_t side);

// The ffmpeg command line (program first) recording `args`: with `x_display`
// (DISPLAY) x11grab of the rectangle at 30 frames per second and ALSA audio;
// without, the paced test picture and tone. H.264 (yuv420p) and AAC into the
// MP4 at `output`; never reads standard input. A missing rectangle records
// 1920 × 1080 at (0, 0). With `progress_fd`, ffmpeg writes its first progress
// report there once the output has its header (and its last one at the end;
// none in between).
std::vector<std::string> ffmpeg_command(const ToolArgs& args, const std::optional<std::string>& x_display,
                                        const std::string& ffmpeg, std::optional<int> progress_fd = std::nullopt);

// The descriptor number an environment variable names (3 or more, open in
// this process); none otherwise.
std::optional<int> inherited_fd(const char* env_name);

// Our tool's lifeline watch (see above), started just before it becomes
// ffmpeg: a child process that ends with the recorder (parent-death signal,
// checked against the recorder having ended already) and, once `lifeline`
// reads end of file, interrupts the recorder and kills it ten seconds later.
// The recorder keeps no copy of `lifeline` across its exec. Error: the
// system's text of a failed fork.
Result<void> watch_lifeline(int lifeline);

}  // namespace korvale::platform::screen_recorder
