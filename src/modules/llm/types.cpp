#include "modules/llm/types.hpp"

#include "util/json_write.hpp"

namespace korvale::llm::types {

Result<ChatMessage> ChatMessage::read(util::ObjectReader& r) {
  ChatMessage m;
  r.required("role", m.role);
  r.required("content", m.content);
  return m;
}

Json ChatMessage::to_json() const {
  Json j = Json::object();
  j["role"] = role;
  j["content"] = content;
  return j;
}

Json ChatRequest::to_json() const {
  Json j = Json::object();
  j["model"] = model;
  Json list = Json::array();
  for (const auto& m : messages) list.push_back(m.to_json());
  j["messages"] = std::move(list);
  j["temperature"] = util::json_f32(temperature);
  j["stream"] = stream;
  return j;
}

Result<ChatChoice> ChatChoice::read(util::ObjectReader& r) {
  ChatChoice c;
  r.required("message", c.message);
  return c;
}

Result<ChatResponse> ChatResponse::read(util::ObjectReader& r) {
  ChatResponse c;
  r.required("choices", c.choices);
  return c;
}

Result<ApiError> ApiError::read(util::ObjectReader& r) {
  ApiError e;
  r.required("message", e.message);
  return e;
}

Result<ApiErrorBody> ApiErrorBody::read(util::ObjectReader& r) {
  ApiErrorBody b;
  r.optional("error", b.error);
  return b;
}

}  // namespace korvale::llm::types
