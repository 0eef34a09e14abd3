// The records of a video folder and of the video commands and events.
//
// On disk (pretty JSON, two-space indentation, keys in declaration order):
//   frames/kept-meta.json   KeptMetaDoc
//   transcript.json         TranscriptDoc
// Readers skip unknown keys and refuse missing required ones ("missing field
// `x`") and repeated ones ("duplicate field `x`"). 32-bit floats are written
// in their shortest round-trip form ("1.0"); a time that is not finite is
// written as 0.0, so a file we write always reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "util/json_fields.hpp"

namespace korvale::video::types {

// A time or rate as written: its shortest float text, 0.0 when not finite.
Json time_json(const float& v);

// One timed transcript segment (seconds from the start of the audio).
struct TranscriptSegment {
  float start_s = 0.0f;
  float end_s = 0.0f;
  std::string text;

  static constexpr std::string_view json_name = "TranscriptSegment";
  static constexpr auto json_fields = std::tuple{
      util::required("start_s", &TranscriptSegment::start_s).written_as(&time_json),
      util::required("end_s", &TranscriptSegment::end_s).written_as(&time_json),
      util::required("text", &TranscriptSegment::text)};
  Json to_json() const;
  bool operator==(const TranscriptSegment&) const = default;
};

// One recognised word.
struct Word {
  std::string text;
  float start_s = 0.0f;
  float end_s = 0.0f;

  static constexpr std::string_view json_name = "Word";
  static constexpr auto json_fields = std::tuple{
      util::required("text", &Word::text),
      util::required("start_s", &Word::start_s).written_as(&time_json),
      util::required("end_s", &Word::end_s).written_as(&time_json)};
  Json to_json() const;
  bool operator==(const Word&) const = default;
};

// What the speech engine answers for one buffer.
struct TranscribeOutput {
  std::vector<TranscriptSegment> segments;
  std::vector<Word> words;
  std::string text;
};

// "transcript.json": version 2, source "local".
struct TranscriptDoc {
  uint32_t version = 2;
  std::string source = "local";
  std::vector<TranscriptSegment> segments;
  std::vector<Word> words;  // absent on read = empty

  static constexpr std::string_view json_name = "TranscriptDoc";
  static constexpr auto json_fields = std::tuple{
      util::required("version", &TranscriptDoc::version),
      util::required("source", &TranscriptDoc::source),
      util::required("segments", &TranscriptDoc::segments),
      util::defaulted("words", &TranscriptDoc::words)};
  Json to_json() const;
};

struct KeptMetaEntry {
  std::string file;  // name inside frames/kept
  float timestamp_s = 0.0f;

  static constexpr std::string_view json_name = "KeptMetaEntry";
  static constexpr auto json_fields = std::tuple{
      util::required("file", &KeptMetaEntry::file),
      util::required("timestamp_s", &KeptMetaEntry::timestamp_s).written_as(&time_json)};
  Json to_json() const;
};

// "frames/kept-meta.json": version 1.
struct KeptMetaDoc {
  uint32_t version = 1;
  float fps = 1.0f;
  bool keep_all = false;  // absent on read = false
  std::vector<KeptMetaEntry> frames;

  static constexpr std::string_view json_name = "KeptMetaDoc";
  static constexpr auto json_fields = std::tuple{
      util::required("version", &KeptMetaDoc::version),
      util::required("fps", &KeptMetaDoc::fps).written_as(&time_json),
      util::defaulted("keep_all", &KeptMetaDoc::keep_all),
      util::required("frames", &KeptMetaDoc::frames)};
  Json to_json() const;
};

// One recorded or imported video: the reply of the processing commands, an
// item of the list and the payload of "video://changed" (compact JSON, keys in
// this order). Counts saturate at 4294967295.
struct VideoSession {
  std::string id;
  std::string prompt_id;
  std::string source_path;
  std::string raw_frames_dir;
  uint32_t raw_frame_count = 0;
  std::string kept_frames_dir;
  uint32_t kept_frame_count = 0;
  uint64_t created_at = 0;
  std::optional<std::string> transcript_path;
  std::optional<std::string> transcript_segments_path;
  std::optional<std::string> transcript_preview;
  std::optional<std::string> thumb_path;

  static constexpr auto json_fields = std::tuple{
      util::required("id", &VideoSession::id),
      util::required("prompt_id", &VideoSession::prompt_id),
      util::required("source_path", &VideoSession::source_path),
      util::required("raw_frames_dir", &VideoSession::raw_frames_dir),
      util::required("raw_frame_count", &VideoSession::raw_frame_count),
      util::required("kept_frames_dir", &VideoSession::kept_frames_dir),
      util::required("kept_frame_count", &VideoSession::kept_frame_count),
      util::required("created_at", &VideoSession::created_at),
      util::optional("transcript_path", &VideoSession::transcript_path),
      util::optional("transcript_segments_path", &VideoSession::transcript_segments_path),
      util::optional("transcript_preview", &VideoSession::transcript_preview),
      util::optional("thumb_path", &VideoSession::thumb_path)};
  Json to_json() const;
};

// The payload of "video://progress".
Json progress(const std::string& video_id, std::string_view stage);

// A count as stored in a VideoSession.
inline uint32_t saturate_count(uint64_t n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }

// The time as written: non-finite values become 0.0.
float finite_or_zero(float v);

}  // namespace korvale::video::types
