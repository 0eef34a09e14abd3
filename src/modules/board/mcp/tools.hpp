// The catalogue of agent tools: the one list of what agents may call through
// the loopback agent server, in the order of the tool list.
//
// The table is constant and the operations keep no state: any thread may use
// them at once. Prompt sharing is decided by the caller for each request.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace korvale::board::mcp::tools {

// One catalogue row. `canvas`: carried out by the board editor on the live
// canvas; otherwise the core answers it. `prompts`: works on the user's
// prompts, offered only while prompt sharing is on. No row has both.
struct McpTool {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  Json (*input_schema)();
  bool canvas;
  bool prompts;
};

inline constexpr std::size_t TOOL_COUNT = 37;

// The 37 rows in list order: 3 prompt tools, then board-file and canvas tools.
extern const std::array<McpTool, TOOL_COUNT> TOOLS;

// The row whose name equals `name` exactly (no folding, trimming or aliases),
// whatever prompt sharing says.
const McpTool* find(std::string_view name);

// The answer of "tools/list": {"tools": [...]} with every row (prompt rows
// only when `sharing`), each {description, inputSchema, name, title}.
Json manifest(bool sharing);

// `manifest(sharing)` as sorted compact JSON text, made once per process.
const std::string& manifest_text(bool sharing);

// The server instructions given at "initialize"; with sharing, the prompts
// paragraph follows the drawing text.
std::string instructions(bool sharing);

}  // namespace korvale::board::mcp::tools
