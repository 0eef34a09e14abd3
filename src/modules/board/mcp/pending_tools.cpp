// Tool kinds whose execution has not landed yet answer a tool error.
#include "modules/board/mcp/handler.hpp"

namespace korvale::board::mcp::handler {

Json run_canvas_tool(const fw::AppHandle&, const std::optional<Json>& id, std::string_view name, const Json&,
                     std::string_view) {
  return jsonrpc::success(id, jsonrpc::tool_text(std::string(name) + " is not available yet", true));
}

Result<Json> run_disk_tool(const fw::AppHandle&, std::string_view name, std::string_view, const Json&) {
  return fail(std::string(name) + " is not available yet");
}

}  // namespace korvale::board::mcp::handler
