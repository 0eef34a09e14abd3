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
// `Child` is the running recorder. Thread-safe: `id` may be read while
// another thread waits; `wait_for` and `kill` are for one caller at a time.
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
// standard input, output and error, no signal blocked and every signal at its
// default action. The process is killed (SIGKILL) and reaped when the handle
// is dropped while it has not been waited for.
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

  // SIGKILL and reap (nothing once reaped).
  void kill();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  std::atomic<pid_t> pid_;  // 0 once reaped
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
// 1920 × 1080 at (0, 0).
std::vector<std::string> ffmpeg_command(const ToolArgs& args, const std::optional<std::string>& x_display,
                                        const std::string& ffmpeg);

}  // namespace korvale::platform::screen_recorder
