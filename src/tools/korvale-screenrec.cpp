// korvale-screenrec: the screen recorder the program starts for a recording.
//
//   korvale-screenrec -v -x (-g | -G<device>) [-D<n>] [-R<x>,<y>,<w>,<h>] -o PATH
//
// Replaces itself with ffmpeg (platform/screen_recorder.hpp has the command
// line), so SIGSTOP, SIGCONT and SIGINT reach ffmpeg: on SIGINT it finishes the
// MP4 and exits. With DISPLAY set it records that X screen's rectangle and the
// ALSA microphone (-g: "default", -G: the named ALSA device); without, a paced
// test picture and tone. -D is accepted and not needed (the rectangle is in
// global points).
//
// When the program hands over its ready pipe and lifeline (see
// platform/screen_recorder.hpp), ffmpeg reports its progress into the ready
// pipe, and a watch ends the recording when the program is gone.
//
// Exit status: ffmpeg's once it runs; 2 usage error, 127 ffmpeg not started.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "media/ffmpeg_path/ffmpeg_path.hpp"
#include "platform/screen_recorder.hpp"

namespace rec = korvale::platform::screen_recorder;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = rec::parse_args(args);
  if (!parsed) {
    std::cerr << "korvale-screenrec: " << parsed.error() << "\n"
              << "usage: korvale-screenrec -v -x (-g | -G<device>) [-D<n>] [-R<x>,<y>,<w>,<h>] -o PATH\n";
    return 2;
  }
  std::optional<std::string> display;
  if (const char* d = std::getenv("DISPLAY"); d && *d) display = d;
  auto cmd = rec::ffmpeg_command(*parsed, display, korvale::ffmpeg_path::FFMPEG_PATH(),
                                 rec::inherited_fd(rec::READY_FD_ENV));
  if (auto lifeline = rec::inherited_fd(rec::LIFELINE_FD_ENV)) {
    if (auto w = rec::watch_lifeline(*lifeline); !w) {
      std::cerr << "korvale-screenrec: lifeline watch: " << w.error() << "\n";
      return 127;
    }
  }
  std::vector<char*> c;
  for (auto& a : cmd) c.push_back(a.data());
  c.push_back(nullptr);
  ::execvp(c[0], c.data());
  const int e = errno;
  std::cerr << "korvale-screenrec: " << korvale::ffmpeg_path::start_error(korvale::ffmpeg_path::FFMPEG_PATH(), e)
            << "\n";
  return 127;
}
