#include "modules/whisper/types.hpp"

#include "util/json_write.hpp"

namespace korvale::whisper::types {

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
  j["start_s"] = util::json_f32(start_s);
  j["end_s"] = util::json_f32(end_s);
  return j;
}

Result<TranscriptSegment> TranscriptSegment::read(util::ObjectReader& r) {
  TranscriptSegment s;
  r.required("start_s", s.start_s);
  r.required("end_s", s.end_s);
  r.required("text", s.text);
  return s;
}

Json TranscriptSegment::to_json() const {
  Json j = Json::object();
  j["start_s"] = util::json_f32(start_s);
  j["end_s"] = util::json_f32(end_s);
  j["text"] = text;
  return j;
}

}  // namespace korvale::whisper::types
