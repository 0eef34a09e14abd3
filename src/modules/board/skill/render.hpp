// The tool reference that replaces "{{TOOLS}}" in the skills' reference files:
// a Markdown section generated from the tool catalogue of this build, so an
// installed skill always describes the tools of the build that installed it.
//
// Pure text building; none of these fails. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/board/mcp/tools.hpp"
#include "modules/board/skill/types.hpp"

namespace korvale::board::skill::render {

// The whole section: heading with the tool count, preamble, the disk group
// and the canvas group (empty for the prompts kind).
std::string tool_table(SkillKind kind);

// One group of rows, or "" when no row of the kind has this canvas flag.
std::string render_group(std::string_view title, std::string_view blurb, bool canvas, SkillKind kind);

// One table row: name, required and optional arguments, first sentence.
std::string render_row(const mcp::tools::McpTool& tool, SkillKind kind);

// One cell of argument names in backticks, leaving out the kind's common
// arguments and, when `collapse_style`, the style set (then "…style").
// An empty cell is "—".
std::string render_params(const std::vector<std::string>& names, bool collapse_style, SkillKind kind);

}  // namespace korvale::board::skill::render
