#include "modules/board/mcp/handler.hpp"

#include "framework/config.hpp"
#include "modules/board/mcp/tools.hpp"
#include "modules/settings/io.hpp"

namespace korvale::board::mcp::handler {

bool prompts_enabled(const fw::AppHandle& app) {
  auto s = settings::io::settings_load(app);
  return s && s->prompt_mcp_enabled;
}

Json initialize_result(std::string_view version, bool sharing) {
  Json j = Json::object();
  j["capabilities"] = Json{{"tools", Json{{"listChanged", false}}}};
  j["instructions"] = tools::instructions(sharing);
  j["protocolVersion"] = std::string(version);
  j["serverInfo"] = Json{{"name", "korvale"}, {"title", "Korvale Board"}, {"version", std::string(fw::APP_VERSION)}};
  return j;
}

std::optional<Json> dispatch(const fw::AppHandle& app, const jsonrpc::Request& request, std::string_view version,
                             std::string_view client) {
  if (!request.id) return std::nullopt;
  const auto& m = request.method;
  if (m == "ping") return jsonrpc::success(request.id, Json::object());
  if (m == "initialize") return jsonrpc::success(request.id, initialize_result(version, prompts_enabled(app)));
  if (m == "tools/list") return jsonrpc::success(request.id, tools::manifest(prompts_enabled(app)));
  if (m == "tools/call") return call_tool(app, request.id, request.params, client);
  return jsonrpc::failure(request.id, -32601, "unknown method: " + m);
}

Json call_tool(const fw::AppHandle& app, const std::optional<Json>& id, const Json& params, std::string_view client) {
  const Json* name = nullptr;
  if (params.is_object())
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = &*it;
  if (!name) return jsonrpc::failure(id, -32602, "missing tool name");
  std::string tool_name = name->get<std::string>();
  const tools::McpTool* tool = tools::find(tool_name);
  if (!tool) return jsonrpc::failure(id, -32601, "unknown tool: " + tool_name);
  if (tool->prompts && !prompts_enabled(app))
    return jsonrpc::success(id, jsonrpc::tool_text("This Korvale is not sharing prompts. The user can turn on \"Let "
                                                   "agents work on your prompts\" on the Board page.",
                                                   true));
  Json arguments = Json::object();
  if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
  if (tool->canvas) return run_canvas_tool(app, id, tool_name, arguments, client);
  auto outcome = run_disk_tool(app, tool_name, client, arguments);
  if (!outcome) return jsonrpc::success(id, jsonrpc::tool_text(outcome.error(), true));
  return jsonrpc::success(id, std::move(*outcome));
}

}  // namespace korvale::board::mcp::handler
