#include "modules/capture/video/types.hpp"

#include <cmath>

#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace korvale::video::types {

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

Json time_json(const float& v) { return util::json_f32(finite_or_zero(v)); }

Json TranscriptSegment::to_json() const { return util::write_fields(*this); }

Json Word::to_json() const { return util::write_fields(*this); }

Json TranscriptDoc::to_json() const { return util::write_fields(*this); }

Json KeptMetaEntry::to_json() const { return util::write_fields(*this); }

Json KeptMetaDoc::to_json() const { return util::write_fields(*this); }

Json VideoSession::to_json() const { return util::write_fields(*this); }

Json progress(const std::string& video_id, std::string_view stage) {
  Json j = Json::object();
  j["video_id"] = video_id;
  j["stage"] = stage;
  return j;
}

}  // namespace korvale::video::types
