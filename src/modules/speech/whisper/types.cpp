#include "modules/speech/whisper/types.hpp"

#include "util/json_write.hpp"

namespace korvale::whisper::types {

Json Word::to_json() const { return util::write_fields(*this); }

Json TranscriptSegment::to_json() const { return util::write_fields(*this); }

}  // namespace korvale::whisper::types
