// JSON-RPC 2.0 requests and the reply and tool-result envelopes of the agent
// server. Every object written here has its members in ascending byte order
// and is written compactly (util::to_json_sorted). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "util/json_read.hpp"

namespace korvale::board::mcp::jsonrpc {

// One request body, read strictly (object or positional array form): keys
// given twice, wrong types and nesting beyond 127 are decoding errors.
struct Request {
  std::optional<std::string> jsonrpc;
  std::optional<Json> id;  // absent or null: a notification
  std::string method;
  Json params;             // null when absent
  static constexpr std::string_view json_name = "Request";
  static constexpr bool json_accepts_array = true;
  static Result<Request> read(util::ObjectReader& r);
};

Result<Request> decode(std::string_view body);

Json success(const std::optional<Json>& id, Json result);
Json failure(const std::optional<Json>& id, std::int32_t code, std::string_view message);
Json tool_text(std::string_view text, bool is_error);
Json tool_json(const Json& value);
// "2025-06-18" and "2025-11-25" are answered as asked; anything else gets
// "2025-03-26".
std::string negotiate_version(const std::optional<std::string>& requested);

// The reply's text as sent: compact, members sorted.
std::string write(const Json& reply);

}  // namespace korvale::board::mcp::jsonrpc
