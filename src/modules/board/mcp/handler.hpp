// The MCP method dispatch: the protocol methods ("initialize", "ping",
// "tools/list") and tool calls handed on by the catalogue's kind. Prompt
// sharing is read from the settings at every use; the settings file is parsed
// again only when it has changed since the last read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "modules/board/mcp/jsonrpc.hpp"

namespace korvale::board::mcp::handler {

// The setting `prompt_mcp_enabled` of the settings file as it is now (a read
// error counts as off). The value is kept per version of the file (its
// identity, size and times) and the file is parsed again only for a new
// version; a file changed in the last moments is always read.
bool prompts_enabled(const fw::AppHandle& app);

// The serialized reply to "tools/list" with `id`: the same text as
// jsonrpc::write(jsonrpc::success(id, tools::manifest(sharing))).
std::string tools_list_reply(const std::optional<Json>& id, bool sharing);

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
