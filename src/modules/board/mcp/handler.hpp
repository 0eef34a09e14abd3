// The MCP method dispatch: the protocol methods ("initialize", "ping",
// "tools/list") and tool calls handed on by the catalogue's kind. Prompt
// sharing is read afresh from the settings at every use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "modules/board/mcp/jsonrpc.hpp"

namespace korvale::board::mcp::handler {

// The setting `prompt_mcp_enabled`, read now (a read error counts as off).
bool prompts_enabled(const fw::AppHandle& app);

Json initialize_result(std::string_view version, bool sharing);

// The reply to `request`, or nullopt for a notification.
std::optional<Json> dispatch(const fw::AppHandle& app, const jsonrpc::Request& request, std::string_view version,
                             std::string_view client);

Json call_tool(const fw::AppHandle& app, const std::optional<Json>& id, const Json& params, std::string_view client);

// Canvas tools: a complete reply carrying `id`.
Json run_canvas_tool(const fw::AppHandle& app, const std::optional<Json>& id, std::string_view name,
                     const Json& arguments, std::string_view client);
// Board-file and prompt tools: a tool result, or an error text.
Result<Json> run_disk_tool(const fw::AppHandle& app, std::string_view name, std::string_view client,
                           const Json& arguments);

}  // namespace korvale::board::mcp::handler
