#include "modules/llm/types.hpp"

#include "util/json_write.hpp"

namespace korvale::llm::types {

Json ChatMessage::to_json() const { return util::write_fields(*this); }

Json ChatRequest::to_json() const { return util::write_fields(*this); }

}  // namespace korvale::llm::types
