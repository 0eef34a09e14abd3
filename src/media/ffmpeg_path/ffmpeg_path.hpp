// Which ffmpeg executable the video pipeline runs, and what the user is told
// when it cannot be found.
//
// `FFMPEG_PATH` is computed once per process on first use and never changes
// after: an "ffmpeg" beside our own executable (absolute path) when one
// exists there, else the bare name "ffmpeg", looked up in PATH when started.
// An app starts the program its `Services` name (`FFMPEG_PATH` unless
// changed).
//
// Thread-safe.
#pragma once

#include <functional>
#include <string>

#include "framework/app.hpp"
#include "framework/services.hpp"

namespace korvale::ffmpeg_path {

// The program to start: an absolute path or "ffmpeg".
std::string FFMPEG_PATH();

// The neighbours of the video pipeline's ffmpeg runs, one set per app.
struct Services {
  // The ffmpeg program the app starts (a path or a name looked up in PATH),
  // never empty; the real one is `FFMPEG_PATH()`.
  std::string program;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

// "bundled ffmpeg missing — reinstall the app" when `program` is an absolute
// path, else "ffmpeg not found in $PATH — install with `sudo apt install ffmpeg`".
std::string not_found_hint(const std::string& program);

// The message for a failed start of `program`: the hint when the program file
// does not exist (ENOENT), else "spawn ffmpeg: {system error}".
std::string start_error(const std::string& program, int sys_errno);

}  // namespace korvale::ffmpeg_path
