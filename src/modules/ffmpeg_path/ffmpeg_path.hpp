// Which ffmpeg executable the video pipeline runs, and what the user is told
// when it cannot be found.
//
// `FFMPEG_PATH` is computed once per process on first use: an "ffmpeg" beside
// our own executable (absolute path) when one exists there, else the bare name
// "ffmpeg", looked up in PATH when started. Tests may preset it (`preset`),
// which takes precedence over the computed value until cleared.
//
// Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace korvale::ffmpeg_path {

// The program to start: an absolute path or "ffmpeg".
std::string FFMPEG_PATH();

// Presets (or, with nullopt, clears) the program for this process.
void preset(std::optional<std::string> program);

// "bundled ffmpeg missing — reinstall the app" for an absolute path, else
// "ffmpeg not found in $PATH — install with `sudo apt install ffmpeg`".
std::string not_found_hint();

// The message for a failed start of ffmpeg: the hint when the program file
// does not exist (ENOENT), else "spawn ffmpeg: {system error}".
std::string start_error(int sys_errno);

}  // namespace korvale::ffmpeg_path
