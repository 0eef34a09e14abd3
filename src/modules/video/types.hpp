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

namespace korvale::util {
class ObjectReader;
}

namespace korvale::video::types {

// One timed transcript segment (seconds from the start of the audio).
struct TranscriptSegment {
  float start_s = 0.0f;
  float end_s = 0.0f;
  std::string text;

  static constexpr std::string_view json_name = "TranscriptSegment";
  static Result<TranscriptSegment> read(util::ObjectReader& r);
  Json to_json() const;
  bool operator==(const TranscriptSegment&) const = default;
};

// One recognised word.
struct Word {
  std::string text;
  float start_s = 0.0f;
  float end_s = 0.0f;

  static constexpr std::string_view json_name = "Word";
  static Result<Word> read(util::ObjectReader& r);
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
  static Result<TranscriptDoc> read(util::ObjectReader& r);
  Json to_json() const;
};

struct KeptMetaEntry {
  std::string file;  // name inside frames/kept
  float timestamp_s = 0.0f;

  static constexpr std::string_view json_name = "KeptMetaEntry";
  static Result<KeptMetaEntry> read(util::ObjectReader& r);
  Json to_json() const;
};

// "frames/kept-meta.json": version 1.
struct KeptMetaDoc {
  uint32_t version = 1;
  float fps = 1.0f;
  bool keep_all = false;  // absent on read = false
  std::vector<KeptMetaEntry> frames;

  static constexpr std::string_view json_name = "KeptMetaDoc";
  static Result<KeptMetaDoc> read(util::ObjectReader& r);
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

  Json to_json() const;
};

// The payload of "video://progress".
Json progress(const std::string& video_id, std::string_view stage);

// A count as stored in a VideoSession.
inline uint32_t saturate_count(uint64_t n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }

// The time as written: non-finite values become 0.0.
float finite_or_zero(float v);

}  // namespace korvale::video::types
