// The tool catalogue, its input schemas and the generated skill reference.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "modules/board/mcp/schemas.hpp"
#include "modules/board/mcp/tools.hpp"
#include "modules/board/skill/render.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

using namespace korvale;
namespace tools = korvale::board::mcp::tools;
namespace render = korvale::board::skill::render;
using korvale::board::skill::SkillKind;

namespace {

Json golden_manifest() {
  std::ifstream in(std::string(KORVALE_SOURCE_DIR) + "/tests/board/mcp/golden/manifest_sharing.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = util::parse_json_text(ss.str());
  EXPECT_TRUE(j.has_value());
  return j ? *j : Json();
}

std::string sorted(const Json& j) { return util::to_json_sorted(j); }

}  // namespace

TEST(Catalogue, ManifestsEqualTheHandWrittenGolden) {
  Json golden = golden_manifest();
  ASSERT_EQ(golden["tools"].size(), 37u);
  // Written sorted, both sides: equal bytes also means integers stayed
  // integers and fractions fractions.
  EXPECT_EQ(sorted(tools::manifest(true)), sorted(golden));
  Json without = golden;
  for (int i = 0; i < 3; ++i) without["tools"].erase(0);
  EXPECT_EQ(sorted(tools::manifest(false)), sorted(without));

  Json off = tools::manifest(false);
  ASSERT_EQ(off["tools"].size(), 34u);
  EXPECT_EQ(off["tools"][0]["name"], "read_diagram_guide");
  EXPECT_EQ(off["tools"][33]["name"], "restore_snapshot");
  Json on = tools::manifest(true);
  EXPECT_EQ(on["tools"][0]["name"], "list_prompts");
  EXPECT_EQ(on["tools"][1]["name"], "get_prompt");
  EXPECT_EQ(on["tools"][2]["name"], "update_task");
  EXPECT_EQ(on.size(), 1u);
  for (const auto& t : on["tools"]) {
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name", "title"}));
  }
}

TEST(Catalogue, SortedWriterOrdersMembersAndKeepsNumberKinds) {
  EXPECT_EQ(util::to_json_sorted(Json::parse(R"({"b":1,"a":{"z":[{"y":0.1,"x":10}],"B":null}})")),
            R"({"a":{"B":null,"z":[{"x":10,"y":0.1}]},"b":1})");
  std::string style = sorted(tools::set_viewport_schema());
  EXPECT_NE(style.find(R"("zoom":{"maximum":10,"minimum":0.1,"type":"number"})"), std::string::npos) << style;
  std::string item = sorted(tools::element_item_schema());
  EXPECT_NE(item.find(R"("opacity":{"maximum":100,"minimum":0,"type":"number"})"), std::string::npos);
  EXPECT_NE(sorted(tools::update_task_schema()).find(R"({"description":"What you learned)"), std::string::npos);
}

TEST(Catalogue, SchemaShapes) {
  EXPECT_EQ(sorted(tools::update_task_schema()).size(), 2244u);
  Json item = tools::element_item_schema();
  std::vector<std::string> names;
  for (auto it = item["properties"].begin(); it != item["properties"].end(); ++it) names.push_back(it.key());
  ASSERT_EQ(names.size(), 25u);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "angle", "background_color", "container_id", "elbowed", "end_arrowhead", "end_element_id",
                       "fill_style", "font_family", "font_size", "height", "label", "opacity", "points", "roughness",
                       "start_arrowhead", "start_element_id", "stroke_color", "stroke_style", "stroke_width", "text",
                       "text_align", "type", "width", "x", "y"}));
  EXPECT_EQ(item["required"], Json::array({"type"}));

  auto schema_of = [](std::string_view name) { return sorted(tools::find(name)->input_schema()); };
  EXPECT_EQ(schema_of("delete_elements"), schema_of("group_elements"));
  EXPECT_EQ(schema_of("delete_elements"), schema_of("lock_elements"));
  EXPECT_EQ(schema_of("delete_board"), schema_of("list_snapshots"));
  EXPECT_EQ(schema_of("list_checkpoints"), schema_of("describe_scene"));
  EXPECT_EQ(schema_of("list_boards"), R"({"properties":{},"type":"object"})");
  EXPECT_EQ(schema_of("get_board_preview").substr(0, 16), R"({"description":")");

  // The pieces' edge rules.
  Json bare = Json::object({{"type", "object"}});
  tools::with_expected_version(bare);
  EXPECT_EQ(bare, Json::object({{"type", "object"}}));
  Json odd = Json::object({{"properties", 5}});
  tools::with_expected_version(odd);
  EXPECT_EQ(odd["properties"], 5);
  Json once = tools::clear_board_schema(), twice = tools::clear_board_schema();
  tools::with_expected_version(once);
  tools::with_expected_version(twice);
  tools::with_expected_version(twice);
  EXPECT_EQ(sorted(once), sorted(twice));
  Json target = Json::array({1});
  tools::merge(target, Json::object({{"a", 1}}));
  EXPECT_EQ(target, Json::array({1}));
  Json obj = Json::object({{"a", 1}});
  tools::merge(obj, Json::array({2}));
  EXPECT_EQ(obj, Json::object({{"a", 1}}));
}

TEST(Catalogue, InstructionsAndFind) {
  std::string off = tools::instructions(false), on = tools::instructions(true);
  EXPECT_EQ(off.size(), 478u);
  EXPECT_TRUE(off.ends_with("silently overwriting."));
  EXPECT_EQ(on.size(), 1433u);
  EXPECT_TRUE(on.starts_with(off + " The user also dictates briefs"));

  ASSERT_NE(tools::find("list_boards"), nullptr);
  EXPECT_EQ(tools::find("list_boards") - tools::TOOLS.data(), 6);
  for (auto miss : {"List_boards", "list_boards ", "", "list"}) EXPECT_EQ(tools::find(miss), nullptr) << miss;
  ASSERT_NE(tools::find("update_task"), nullptr);
  EXPECT_TRUE(tools::find("update_task")->prompts);

  std::set<std::string_view> unique;
  int canvas = 0, prompts = 0;
  for (const auto& t : tools::TOOLS) {
    unique.insert(t.name);
    EXPECT_FALSE(t.canvas && t.prompts) << t.name;
    canvas += t.canvas;
    prompts += t.prompts;
  }
  EXPECT_EQ(unique.size(), 37u);
  EXPECT_EQ(canvas, 21);
  EXPECT_EQ(prompts, 3);
}

TEST(SkillReference, ToolTables) {
  std::string board = render::tool_table(SkillKind::Board);
  EXPECT_TRUE(board.starts_with("## Tools (34)\n\nGenerated from Korvale 0.3.0. Most tools take `board_id`;"));
  EXPECT_NE(board.find("\"…style\" is the shared set: `stroke_color`, `background_color`, `fill_style`, "
                       "`stroke_width`, `roughness`, `opacity`, `stroke_style`, `font_family`, `text_align`, "
                       "`angle`.\n\n### Read and manage"),
            std::string::npos);
  EXPECT_NE(board.find("| `set_style` | `element_ids` | …style | Change colour, fill, stroke width, sketchiness or "
                       "opacity on existing elements. |\n"),
            std::string::npos);
  EXPECT_NE(board.find("| `list_boards` | — | — | List the user's boards with their id, title, element count and "
                       "current version. |\n"),
            std::string::npos);
  EXPECT_NE(board.find("| `delete_board` | — | — | Permanently delete a board and everything on it. |\n"),
            std::string::npos);
  auto rows_between = [&](std::string_view from, std::string_view to) {
    auto a = board.find(from), b = to.empty() ? board.size() : board.find(to);
    int n = 0;
    for (auto p = board.find("\n| `", a); p != std::string::npos && p < b; p = board.find("\n| `", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(rows_between("### Read and manage", "### Draw and edit"), 13);
  EXPECT_EQ(rows_between("### Draw and edit", ""), 21);

  std::string prompts = render::tool_table(SkillKind::Prompts);
  EXPECT_TRUE(prompts.starts_with("## Tools (3)\n\nGenerated from Korvale 0.3.0. Every tool takes an optional"));
  EXPECT_EQ(prompts.find("### Draw and edit"), std::string::npos);
  EXPECT_TRUE(prompts.ends_with(" |\n\n"));
  EXPECT_EQ(prompts.find("`prompt_id`", prompts.find("| Tool |")), std::string::npos);
  EXPECT_EQ(prompts.find("`expected_version`", prompts.find("| Tool |")), std::string::npos);
  EXPECT_NE(prompts.find("| `get_prompt` | — | `tasks_only` | "), std::string::npos);

  // A full stop followed by a line feed does not end the sentence.
  static const tools::McpTool odd{"odd", "Odd", "First line.\nSecond. Third.", &tools::no_args_schema, false, false};
  EXPECT_EQ(render::render_row(odd, SkillKind::Board), "| `odd` | — | — | First line.\nSecond. |");
  EXPECT_EQ(render::render_params({"a", "opacity"}, false, SkillKind::Board), "`a`, `opacity`");
  EXPECT_EQ(render::render_params({"board_id"}, true, SkillKind::Board), "…style");
}
