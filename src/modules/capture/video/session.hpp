// The video commands: import a file, process and re-extract an existing
// video, and the shared road of a new video (`process_new_video`).
//
// Videos are named by their id alone inside the active prompt; a malformed id
// ("", ".", "..", "a/b") is refused before anything is touched. Progress is
// reported only through "video://progress"; a finished video is announced with
// "video://changed" carrying its VideoSession. A failure is the reply alone:
// nothing already written is rolled back.
//
// Each command holds its prompt's folder for writing while it writes into it
// (storage::hold_prompt), the import and the recording stop until the new
// video is processed: a prompt deleted before the hold is refused with
// "prompt {id} not found" and its folder is never made again; a deletion
// asked for meanwhile waits for the command.
#pragma once

#include <filesystem>
#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/capture/video/types.hpp"

namespace korvale::video::session {

// Transcription (when the video has none), frame extraction at the preferred
// rate into `raw_dir`, selection, then "video://changed" and the session.
Result<types::VideoSession> process_new_video(const fw::AppHandle& app, const std::string& prompt_id,
                                              const std::string& video_id, const std::filesystem::path& source,
                                              const std::filesystem::path& raw_dir);

// Brings `path` into a new video folder of the active prompt (made when none
// is active) as source.<ext> (a symbolic link to it, else a copy). Errors
// before any folder exists: "file not found: {path}", "unsupported video
// format: .{ext|<none>} (try mp4/mov/mkv/webm/m4v)".
Result<Json> video_import(const fw::AppHandle& app, std::string path);
// New kept frames from the existing raw frames (extracted again only when
// none are left).
Result<Json> video_process(const fw::AppHandle& app, std::string id);
// Raw frames extracted again at `fps` (clamped to 1…4; not finite or beyond
// a 32-bit float: 1), kept frames chosen anew; dropped.json and prompt.md go.
Result<Json> video_reextract(const fw::AppHandle& app, std::string id, double fps, bool keep_all);

// The clamped rate of a re-extraction.
float clamp_reextract_fps(double fps);

}  // namespace korvale::video::session
