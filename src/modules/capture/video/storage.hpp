// Places and files of a video folder, and the frame preferences.
//
//   <prompt folder>/videos/<video id>/
//       source.<ext>           the video (a link to an imported file, or a copy)
//       frames/raw/            frame-0001.webp … (every frame at the chosen rate)
//       frames/kept/           frame-MM-SS[-cNN].webp (the selected frames)
//       frames/kept-meta.json  KeptMetaDoc
//       frames/dropped.json    names of kept frames the user set aside
//       transcript.txt, transcript.json, prompt.md
//
// Every function taking ids refuses a malformed prompt or video id ("invalid
// id: …", util::validate_id) before it touches the disk. Nothing is cached;
// every call reads afresh. Calls block on file I/O: run them from a task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/capture/video/types.hpp"
#include "modules/library/prompts/folder_lock.hpp"
#include "util/atomic_file.hpp"

namespace korvale::video::storage {

inline constexpr std::string_view VIDEOS_DIR = "videos";
inline constexpr std::string_view TRANSCRIPT_TXT = "transcript.txt";
inline constexpr std::string_view TRANSCRIPT_JSON = "transcript.json";
inline constexpr std::string_view PROMPT_MD = "prompt.md";

// ---- Paths -------------------------------------------------------------------
Result<std::filesystem::path> video_dir(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id);
Result<std::filesystem::path> raw_frames_dir(const fw::AppHandle& app, std::string_view prompt_id,
                                             std::string_view video_id);
Result<std::filesystem::path> kept_frames_dir(const fw::AppHandle& app, std::string_view prompt_id,
                                              std::string_view video_id);
Result<std::filesystem::path> transcript_path(const fw::AppHandle& app, std::string_view prompt_id,
                                              std::string_view video_id);
// frames/kept-meta.json and frames/dropped.json ("kept dir has no parent").
Result<std::filesystem::path> kept_meta_path(const fw::AppHandle& app, std::string_view prompt_id,
                                             std::string_view video_id);
Result<std::filesystem::path> dropped_path(const fw::AppHandle& app, std::string_view prompt_id,
                                           std::string_view video_id);

// ---- Holding the prompt ---------------------------------------------------------
// Every write into a video folder (folders made, frames, transcripts, edits)
// happens with its prompt's folder held for writing, as every writer into a
// prompt holds it (prompts/folder_lock.hpp): a deletion of the prompt comes
// wholly before (the write is refused, nothing is made) or wholly after.
// Guards are not re-entrant: the functions called under a hold take none.

// The prompt's folder held for writing; "prompt {id} not found" once it was
// deleted (it is never made again), or the prompt store's id refusal.
Result<prompts::folder_lock::Guard> hold_prompt(const fw::AppHandle& app, std::string_view prompt_id);

// The video `video_id` of the active prompt: the prompt's id and the video's
// folder. Errors: "invalid id: …", "no active prompt" (and the pointer's read
// errors), video_dir's.
struct ActiveVideo {
  std::string prompt_id;
  std::filesystem::path dir;
  prompts::folder_lock::Guard hold;  // empty unless asked for
};
Result<ActiveVideo> active_video(const fw::AppHandle& app, std::string_view video_id);
// The same with the prompt's folder held for writing (hold_prompt's errors too).
Result<ActiveVideo> active_video_held(const fw::AppHandle& app, std::string_view video_id);

// ---- Extensions ----------------------------------------------------------------
// The text after the last "." of the file name (none without a dot or when
// the only dot leads the name; none when not UTF-8), A–Z lower-cased.
std::optional<std::string> lowercased_ext(const std::filesystem::path& path);
// mp4, mov, mkv, m4v, webm.
bool ext_is_video(const std::filesystem::path& path);

// ---- Readers -------------------------------------------------------------------
// The dropped names; empty on any failure.
std::set<std::string> load_dropped(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id);
// None when missing. Errors: "read kept-meta: {}", "parse kept-meta: {}".
Result<std::optional<types::KeptMetaDoc>> load_kept_meta(const std::filesystem::path& path);
// frames/kept-meta.json, else the older frames/kept/kept-meta.json.
Result<std::optional<types::KeptMetaDoc>> load_kept_meta_resolved(const fw::AppHandle& app, std::string_view prompt_id,
                                                                  std::string_view video_id);
// None when missing. Errors: "read transcript.json: {}", "parse transcript.json: {}".
Result<std::optional<types::TranscriptDoc>> load_transcript_segments(const std::filesystem::path& path);
// None when the file does not exist; else (path as text, preview): the words
// joined by single spaces, cut to 140 characters plus "…"; no preview when
// empty or unreadable.
std::optional<std::pair<std::string, std::optional<std::string>>> read_transcript_meta(
    const std::filesystem::path& path);
// The first entry whose name begins with "source." (folder order), as text.
std::optional<std::string> find_source_in_dir(const std::filesystem::path& dir);

struct FramePrefs {
  uint64_t max_kept = 12;  // at least 1
  float fps = 1.0f;        // within [1, 4]
  bool keep_all = false;
};
// From the settings; 12, 1.0, false when they cannot be read.
FramePrefs extract_prefs(const fw::AppHandle& app);
FramePrefs prefs_from(uint64_t video_max_kept, float video_default_fps, bool video_dedup_enabled);

// ---- Writer ----------------------------------------------------------------------
// Writes frames/kept-meta.json atomically ("encode kept-meta: {}", "write
// kept-meta: {}"), then deletes the older copy inside frames/kept.
Result<void> write_kept_meta(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id,
                             const types::KeptMetaDoc& doc);

// ---- Frames ------------------------------------------------------------------------
// The frames that stand for a video: the kept frames in time order, else the
// raw frames; "no frames found (neither kept nor raw)".
Result<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> resolve_frames_dir(
    const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id);

// Selects the kept frames from `raw` (speech-aware when transcript.json has a
// segment, else by hash, or all with `keep_all`) on the blocking pool, writes
// the kept-frame metadata and answers the kept count. Errors: the strategy's,
// "join select: {}", the metadata writer's.
Result<uint64_t> select_kept_from_raw(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id,
                                      const std::vector<std::filesystem::path>& raw, uint64_t max_kept, float fps,
                                      bool keep_all);

// ---- Frame times -----------------------------------------------------------------------
// File name -> timestamp from the kept-frame metadata (with its fallback);
// empty when there is none or it cannot be read.
std::map<std::string, float> kept_meta_times(const fw::AppHandle& app, std::string_view prompt_id,
                                             std::string_view video_id);
// A frame file's name as text; empty when it is not valid UTF-8.
std::string frame_file_name(const std::filesystem::path& p);
// The time of the frame `file` at position `i` of its list: the metadata's
// value, else the time in its name, else the position.
float frame_time_of(const std::string& file, size_t i, const std::map<std::string, float>& meta);

// ---- Misc ----------------------------------------------------------------------------
// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);
// Whole seconds since the epoch of the folder's birth (statx, the entry itself,
// links not followed); none when unknown or before the epoch.
std::optional<uint64_t> folder_birth_time(const std::filesystem::path& dir);
// The birth time, else now.
uint64_t folder_created_at(const std::filesystem::path& dir);

// The temporary siblings of the files of every video folder (transcripts,
// its prompt, the frame lists) (util::PartialSet).
std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app);

}  // namespace korvale::video::storage
