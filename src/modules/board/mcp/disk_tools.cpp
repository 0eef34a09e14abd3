// The tools the core answers itself, from the stored files: the board-file
// tools and the prompt tools.
#include "modules/board/mcp/file_tools.hpp"
#include "modules/board/mcp/handler.hpp"
#include "modules/board/mcp/prompt_tools.hpp"

namespace korvale::board::mcp::handler {

Result<Json> run_disk_tool(const fw::AppHandle& app, std::string_view name, std::string_view agent, const Json& arguments) {
  if (prompt_tools::serves(name)) {
    auto answer = prompt_tools::run(app, name, agent, arguments);
    if (!answer) return fail(answer.error());
    return jsonrpc::tool_json(*answer);
  }
  if (!file_tools::serves(name)) return fail("tool " + std::string(name) + " has no implementation");
  auto answer = file_tools::run(app, name, arguments);
  if (!answer) return fail(answer.error());
  if (answer->json) return jsonrpc::tool_json(*answer->json);
  return jsonrpc::tool_text(answer->text, false);
}

}  // namespace korvale::board::mcp::handler
