// Tool execution: the board-file tools run on the board store; canvas and
// prompt tools, whose execution has not landed yet, answer a tool error.
#include "modules/board/mcp/file_tools.hpp"
#include "modules/board/mcp/handler.hpp"

namespace korvale::board::mcp::handler {

Json run_canvas_tool(const fw::AppHandle&, const std::optional<Json>& id, std::string_view name, const Json&,
                     std::string_view) {
  return jsonrpc::success(id, jsonrpc::tool_text(std::string(name) + " is not available yet", true));
}

Result<Json> run_disk_tool(const fw::AppHandle& app, std::string_view name, std::string_view, const Json& arguments) {
  if (!file_tools::serves(name)) return fail(std::string(name) + " is not available yet");
  auto answer = file_tools::run(app, name, arguments);
  if (!answer) return fail(answer.error());
  if (answer->json) return jsonrpc::tool_json(*answer->json);
  return jsonrpc::tool_text(answer->text, false);
}

}  // namespace korvale::board::mcp::handler
