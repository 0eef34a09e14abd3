#include "modules/video/types.hpp"

#include <cmath>

#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace korvale::video::types {

namespace {

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

template <class T>
Json array_of(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(i.to_json());
  return out;
}

}  // namespace

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

Result<TranscriptSegment> TranscriptSegment::read(util::ObjectReader& r) {
  TranscriptSegment s;
  r.required("start_s", s.start_s);
  r.required("end_s", s.end_s);
  r.required("text", s.text);
  return s;
}

Json TranscriptSegment::to_json() const {
  Json j = Json::object();
  j["start_s"] = util::json_f32(finite_or_zero(start_s));
  j["end_s"] = util::json_f32(finite_or_zero(end_s));
  j["text"] = text;
  return j;
}

Result<Word> Word::read(util::ObjectReader& r) {
  Word w;
  r.required("text", w.text);
  r.required("start_s", w.start_s);
  r.required("end_s", w.end_s);
  return w;
}

Json Word::to_json() const {
  Json j = Json::object();
  j["text"] = text;
  j["start_s"] = util::json_f32(finite_or_zero(start_s));
  j["end_s"] = util::json_f32(finite_or_zero(end_s));
  return j;
}

Result<TranscriptDoc> TranscriptDoc::read(util::ObjectReader& r) {
  TranscriptDoc d;
  r.required("version", d.version);
  r.required("source", d.source);
  r.required("segments", d.segments);
  r.defaulted("words", d.words);
  return d;
}

Json TranscriptDoc::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["source"] = source;
  j["segments"] = array_of(segments);
  j["words"] = array_of(words);
  return j;
}

Result<KeptMetaEntry> KeptMetaEntry::read(util::ObjectReader& r) {
  KeptMetaEntry e;
  r.required("file", e.file);
  r.required("timestamp_s", e.timestamp_s);
  return e;
}

Json KeptMetaEntry::to_json() const {
  Json j = Json::object();
  j["file"] = file;
  j["timestamp_s"] = util::json_f32(finite_or_zero(timestamp_s));
  return j;
}

Result<KeptMetaDoc> KeptMetaDoc::read(util::ObjectReader& r) {
  KeptMetaDoc d;
  r.required("version", d.version);
  r.required("fps", d.fps);
  r.defaulted("keep_all", d.keep_all);
  r.required("frames", d.frames);
  return d;
}

Json KeptMetaDoc::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["fps"] = util::json_f32(finite_or_zero(fps));
  j["keep_all"] = keep_all;
  j["frames"] = array_of(frames);
  return j;
}

Json VideoSession::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["prompt_id"] = prompt_id;
  j["source_path"] = source_path;
  j["raw_frames_dir"] = raw_frames_dir;
  j["raw_frame_count"] = raw_frame_count;
  j["kept_frames_dir"] = kept_frames_dir;
  j["kept_frame_count"] = kept_frame_count;
  j["created_at"] = created_at;
  j["transcript_path"] = opt(transcript_path);
  j["transcript_segments_path"] = opt(transcript_segments_path);
  j["transcript_preview"] = opt(transcript_preview);
  j["thumb_path"] = opt(thumb_path);
  return j;
}

Json progress(const std::string& video_id, std::string_view stage) {
  Json j = Json::object();
  j["video_id"] = video_id;
  j["stage"] = stage;
  return j;
}

}  // namespace korvale::video::types
