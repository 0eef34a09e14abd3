#include "modules/board/mcp/jsonrpc.hpp"

#include "util/json_write.hpp"

namespace korvale::board::mcp::jsonrpc {

Result<Request> Request::read(util::ObjectReader& r) {
  Request q;
  r.optional("jsonrpc", q.jsonrpc);
  Json id;
  r.defaulted("id", id);
  if (!id.is_null()) q.id = std::move(id);
  r.required("method", q.method);
  r.defaulted("params", q.params);
  return q;
}

Result<Request> decode(std::string_view body) { return util::read_record<Request>(body); }

Json success(const std::optional<Json>& id, Json result) {
  Json j = Json::object();
  j["id"] = id ? *id : Json(nullptr);
  j["jsonrpc"] = "2.0";
  j["result"] = std::move(result);
  return j;
}

Json failure(const std::optional<Json>& id, std::int32_t code, std::string_view message) {
  Json j = Json::object();
  j["error"] = Json{{"code", code}, {"message", std::string(message)}};
  j["id"] = id ? *id : Json(nullptr);
  j["jsonrpc"] = "2.0";
  return j;
}

Json tool_text(std::string_view text, bool is_error) {
  Json item = Json::object();
  item["text"] = std::string(text);
  item["type"] = "text";
  Json j = Json::object();
  j["content"] = Json::array({item});
  j["isError"] = is_error;
  return j;
}

Json tool_json(const Json& value) { return tool_text(util::to_json_sorted(value), false); }

std::string negotiate_version(const std::optional<std::string>& requested) {
  if (requested == "2025-06-18") return "2025-06-18";
  if (requested == "2025-11-25") return "2025-11-25";
  return "2025-03-26";
}

std::string write(const Json& reply) { return util::to_json_sorted(reply); }

}  // namespace korvale::board::mcp::jsonrpc
