#include "modules/board/skill/render.hpp"

#include <algorithm>
#include <array>

#include "framework/config.hpp"

namespace korvale::board::skill::render {

namespace {

constexpr std::array<std::string_view, 10> kStyleSet = {
    "stroke_color", "background_color", "fill_style",  "stroke_width", "roughness",
    "opacity",      "stroke_style",     "font_family", "text_align",   "angle"};

bool is_style(std::string_view name) { return std::ranges::find(kStyleSet, name) != kStyleSet.end(); }

bool is_common(std::string_view name, SkillKind kind) {
  if (name == "expected_version") return true;
  return name == (kind == SkillKind::Board ? "board_id" : "prompt_id");
}

std::string preamble(SkillKind kind) {
  if (kind == SkillKind::Prompts)
    return "Every tool takes an optional `prompt_id` — omit it for the prompt open in the app. Writes also accept "
           "`expected_version`; pass the version `get_prompt` gave you.";
  std::string s =
      "Most tools take `board_id`; the ones that change a board also accept `expected_version` — pass the version "
      "from your last read. \"…style\" is the shared set: ";
  for (std::size_t i = 0; i < kStyleSet.size(); ++i) {
    if (i) s += ", ";
    s += "`";
    s += kStyleSet[i];
    s += "`";
  }
  s += ".";
  return s;
}

// Up to and including the first ". ", else the whole text; trimmed.
std::string first_sentence(std::string_view d) {
  auto cut = d.find(". ");
  std::string_view s = cut == std::string_view::npos ? d : d.substr(0, cut + 1);
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string render_params(const std::vector<std::string>& names, bool collapse_style, SkillKind kind) {
  std::vector<std::string> parts;
  for (const auto& n : names) {
    if (is_common(n, kind)) continue;
    if (collapse_style && is_style(n)) continue;
    parts.push_back("`" + n + "`");
  }
  if (collapse_style) parts.push_back("…style");
  if (parts.empty()) return "—";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

std::string render_row(const mcp::tools::McpTool& tool, SkillKind kind) {
  Json schema = tool.input_schema();
  std::vector<std::string> props;
  if (auto it = schema.find("properties"); it != schema.end() && it->is_object())
    for (auto p = it->begin(); p != it->end(); ++p) props.push_back(p.key());
  std::ranges::sort(props);
  bool collapse = std::ranges::all_of(kStyleSet, [&](std::string_view s) {
    return std::ranges::find(props, s) != props.end();
  });
  std::vector<std::string> required;
  if (auto it = schema.find("required"); it != schema.end() && it->is_array())
    for (const auto& r : *it)
      if (r.is_string()) required.push_back(r.get<std::string>());
  std::vector<std::string> optional;
  for (const auto& p : props)
    if (std::ranges::find(required, p) == required.end()) optional.push_back(p);
  std::string row = "| `";
  row += tool.name;
  row += "` | ";
  row += render_params(required, false, kind);
  row += " | ";
  row += render_params(optional, collapse, kind);
  row += " | ";
  row += first_sentence(tool.description);
  row += " |";
  return row;
}

std::string render_group(std::string_view title, std::string_view blurb, bool canvas, SkillKind kind) {
  std::vector<std::string> rows;
  const bool prompts = kind == SkillKind::Prompts;
  for (const auto& t : mcp::tools::TOOLS)
    if (t.canvas == canvas && t.prompts == prompts) rows.push_back(render_row(t, kind));
  if (rows.empty()) return {};
  std::string out = "### ";
  out += title;
  out += "\n\n";
  out += blurb;
  out += "\n\n| Tool | Required | Also accepts | What it does |\n|---|---|---|---|\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += "\n";
    out += rows[i];
  }
  out += "\n";
  return out;
}

std::string tool_table(SkillKind kind) {
  const bool prompts = kind == SkillKind::Prompts;
  std::size_t count = 0;
  for (const auto& t : mcp::tools::TOOLS)
    if (t.prompts == prompts) ++count;
  std::string out = "## Tools (" + std::to_string(count) + ")\n\n";
  out += "Generated from Korvale ";
  out += fw::APP_VERSION;
  out += ". ";
  out += preamble(kind);
  out += "\n\n";
  out += render_group("Read and manage — answered from disk, never opens a window",
                      "Safe to call while the user is doing something else.", false, kind);
  out += "\n";
  out += render_group("Draw and edit — runs on the live canvas",
                      "These bring the board on screen if it is not already showing.", true, kind);
  return out;
}

}  // namespace korvale::board::skill::render
