// The board-file tools over a temporary content root, boards made through
// the board store.
#include <gtest/gtest.h>

#include <map>

#include "board/board_fixture.hpp"
#include "modules/board/mcp/args.hpp"
#include "modules/board/mcp/file_tools.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace tools = korvale::board::mcp::file_tools;
namespace handler = korvale::board::mcp::handler;

namespace {

class FileTools : public BoardFixture {
 protected:
  // {"json": …} or {"text": …} or {"error": …}.
  static Json call(const fw::AppHandle& app, std::string_view tool, Json args = Json::object()) {
    auto r = tools::run(app, tool, args);
    if (!r) return Json{{"error", r.error()}};
    if (r->json) return Json{{"json", *r->json}};
    return Json{{"text", r->text}};
  }
  static std::string error(const fw::AppHandle& app, std::string_view tool, Json args) {
    return call(app, tool, std::move(args)).value("error", "(no error)");
  }

  // Every file under the content root with its bytes.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(content_root(), ec))
      out[e.path().string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    return out;
  }
};

const std::string kScene = R"({"type":"excalidraw","version":2,"elements":[
  {"id":"r1","type":"rectangle","x":0,"y":0,"width":100,"height":50},
  {"id":"t1","type":"text","x":10,"y":10,"width":40,"height":20,"text":"Login"},
  {"id":"a1","type":"arrow","x":100,"y":25,"width":100,"height":0},
  {"id":"d1","type":"text","x":0,"y":0,"width":5,"height":5,"text":"login gone","isDeleted":true},
  {"id":"r2","type":"rectangle","x":300,"y":0,"width":50,"height":50}]})";

}  // namespace

TEST_F(FileTools, CreateRenameAndDelete) {
  run_app([&](const fw::AppHandle& app) {
    Json made = call(app, "create_board");
    ASSERT_TRUE(made.contains("json")) << made.dump();
    const std::string id = made["json"]["board_id"];
    EXPECT_EQ(made["json"], (Json{{"board_id", id}, {"title", "Untitled board"}, {"version", 1}}));
    EXPECT_EQ(call(app, "create_board", {{"title", 5}})["json"]["title"], "Untitled board");  // wrong type: absent
    EXPECT_EQ(error(app, "create_board", {{"title", "   "}}), "a board needs a name");

    EXPECT_EQ(call(app, "rename_board", {{"board_id", id}, {"title", "  Plan  "}}),
              (Json{{"text", "renamed board " + id + " to \"  Plan  \""}}));
    EXPECT_EQ(board::storage::read_meta(app, id)->title, "Plan");

    EXPECT_EQ(call(app, "delete_board", {{"board_id", id}}), (Json{{"text", "deleted board " + id}}));
    EXPECT_FALSE(fs::exists(dir(id)));
    EXPECT_TRUE(fs::exists(boards() / ".trash" / id / "meta.json"));
    EXPECT_EQ(call(app, "delete_board", {{"board_id", "x"}}), (Json{{"text", "deleted board x"}}));
    EXPECT_EQ(named("board://changed").size(), 5u);  // two creations, rename, two deletions
  });
}

TEST_F(FileTools, ExportsAndSnapshotsCopyTheStoredSceneAndReplaceTheirNamesakes) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    save(app, id, kScene, 4);
    const fs::path exported = content_root() / "board-exports" / "x.excalidraw";
    EXPECT_EQ(call(app, "export_scene", {{"board_id", id}, {"file_name", "x"}}),
              (Json{{"text", "Saved to " + exported.string()}}));
    EXPECT_EQ(slurp(exported), slurp(dir(id) / "board.json"));
    EXPECT_EQ(error(app, "export_scene", {{"board_id", id}, {"file_name", "x.png"}}),
              "\"x.png\" ends in .png, but this writes .excalidraw. Pass \"x\", or use the tool that writes .png.");

    EXPECT_EQ(call(app, "save_snapshot", {{"board_id", id}, {"name", "first"}}),
              (Json{{"text", "Saved this state as \"first\"."}}));
    save(app, id, scene_with(2), 2);
    EXPECT_EQ(call(app, "save_snapshot", {{"board_id", id}, {"name", "first"}})["text"], "Saved this state as \"first\".");
    EXPECT_EQ(slurp(hist(id) / "named-first.json"), scene_with(2));
    EXPECT_EQ(call(app, "list_snapshots", {{"board_id", id}}),
              (Json{{"json", {{"board_id", id}, {"snapshots", {"first"}}}}}));
    // No new version, no event of its own.
    EXPECT_EQ(*handler::board_version(app, id), 3u);
    EXPECT_EQ(call(app, "export_scene", {{"board_id", id}, {"file_name", "x"}})["text"], "Saved to " + exported.string());
    EXPECT_EQ(slurp(exported), scene_with(2));
  });
}

TEST_F(FileTools, GetBoardPicksElementsByIdOnce) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    save(app, id, kScene, 4);
    spit(dir(id) / "board.json", kScene);  // with its deleted element (saves drop those)
    for (Json ids : {Json::array(), Json::array({5}), Json("r1"), Json(nullptr)}) {
      SCOPED_TRACE(ids.dump());
      EXPECT_EQ(error(app, "get_board", {{"board_id", id}, {"element_ids", ids}}), tools::GET_BOARD_NEEDS_IDS);
    }
    EXPECT_EQ(error(app, "get_board", {{"board_id", id}}), tools::GET_BOARD_NEEDS_IDS);
    EXPECT_EQ(call(app, "get_board", {{"board_id", id}, {"element_ids", {"", 5}}})["json"]["count"], 0);

    Json r = call(app, "get_board", {{"board_id", id}, {"element_ids", {"t1", "t1", "zz", "d1"}}})["json"];
    EXPECT_EQ(r["board_id"], id);
    EXPECT_EQ(r["version"], 2);
    EXPECT_EQ(r["count"], 2);
    ASSERT_EQ(r["elements"].size(), 2u);
    EXPECT_EQ(r["elements"][0],
              Json::parse(R"({"id":"t1","type":"text","x":10,"y":10,"width":40,"height":20,"text":"Login"})"));
    EXPECT_EQ(r["elements"][1]["isDeleted"], true);  // asked for by id: returned
  });
}

TEST_F(FileTools, QueryElementsFilters) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    save(app, id, kScene, 4);
    spit(dir(id) / "board.json", kScene);
    auto ids = [&](Json filters) {
      filters["board_id"] = id;
      Json r = call(app, "query_elements", filters);
      std::vector<std::string> out;
      for (auto& e : r["json"]["elements"]) out.push_back(e["id"]);
      EXPECT_EQ(r["json"]["count"], out.size());
      return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(Json::object()), (V{"r1", "t1", "a1", "r2"}));  // the deleted one never
    EXPECT_EQ(ids({{"contains_text", "LOGIN"}}), (V{"t1"}));
    EXPECT_EQ(ids({{"contains_text", ""}}), (V{"t1"}));  // elements with a text
    EXPECT_EQ(ids({{"type", "Rectangle"}}), V{});
    EXPECT_EQ(ids({{"type", "rectangle"}}), (V{"r1", "r2"}));
    EXPECT_EQ(ids({{"type", 5}}), (V{"r1", "t1", "a1", "r2"}));
    // Edges that only touch count: r2 starts at x 300.
    EXPECT_EQ(ids({{"bbox", {{"x_min", 250}, {"x_max", 300}, {"y_min", 50}, {"y_max", 80}}}}), (V{"r2"}));
    EXPECT_EQ(ids({{"type", "rectangle"}, {"bbox", {{"x_min", 0}, {"x_max", 10}, {"y_min", 0}, {"y_max", 10}}}}),
              (V{"r1"}));

    Json arrow = call(app, "query_elements", {{"board_id", id}, {"type", "arrow"}})["json"]["elements"][0];
    EXPECT_EQ(arrow, (Json{{"height", 0}, {"id", "a1"}, {"text", nullptr}, {"type", "arrow"}, {"width", 100},
                           {"x", 100}, {"y", 25}}));
  });
}

TEST_F(FileTools, FilterLowersTheWholeOfUnicode) {
  const Json elements = Json::parse(R"([{"id":"s","text":"ΟΔΟΣ"},{"id":"i","text":"İstanbul"},{"id":"n","text":5}])");
  auto ids = [&](const std::string& needle) {
    std::vector<std::string> out;
    for (auto& row : handler::filter_elements(&elements, std::nullopt, needle, nullptr)) out.push_back(row["id"]);
    return out;
  };
  EXPECT_EQ(ids("οδος"), (std::vector<std::string>{"s"}));   // final sigma
  EXPECT_EQ(ids("i\u0307st"), (std::vector<std::string>{"i"}));
  EXPECT_TRUE(handler::filter_elements(nullptr, std::nullopt, std::nullopt, nullptr).empty());
}

TEST_F(FileTools, DescribeListAndCheckpoints) {
  run_app([&](const fw::AppHandle& app) {
    EXPECT_EQ(call(app, "list_boards"), (Json{{"json", {{"boards", Json::array()}}}}));
    const std::string id = create(app, "Flow");
    save(app, id, kScene, 4);
    clock.advance(10);
    save(app, id, scene_with(1), 1);

    Json boards = call(app, "list_boards", {{"ignored", true}})["json"]["boards"];
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0], (Json{{"board_id", id}, {"element_count", 1}, {"title", "Flow"},
                               {"updated_at", 1700000010}, {"version", 3}}));

    EXPECT_EQ(call(app, "describe_scene", {{"board_id", id}})["text"],
              "Board version 3, 1 elements.\nrectangle \u00d71\nOccupies (0, 0) to (0, 0).\n\n"
              "Elements, top to bottom:\n  [e0] rectangle at (0, 0)\n");

    Json listed = call(app, "list_checkpoints", {{"board_id", id}})["json"];
    EXPECT_EQ(listed["note"], tools::CHECKPOINTS_NOTE);
    ASSERT_FALSE(listed["checkpoints"].empty());
    ASSERT_FALSE(listed["entries"].empty());
    EXPECT_EQ(listed["entries"][0]["origin"], "local");
    EXPECT_FALSE(listed["entries"][0]["element_count"].is_null());

    // A corrupt index: entries from the files alone.
    spit(hist(id) / "index.json", "{not json");
    listed = call(app, "list_checkpoints", {{"board_id", id}})["json"];
    ASSERT_FALSE(listed["entries"].empty());
    for (auto& e : listed["entries"]) {
      EXPECT_EQ(e["origin"], "local");
      EXPECT_TRUE(e["element_count"].is_null());
      std::vector<std::string> keys;
      for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    }
  });
}

TEST_F(FileTools, HostileScenesAreRefusedByTheStrictReader) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    spit(dir(id) / "board.json", std::string(100000, '[') + std::string(100000, ']'));
    for (const char* tool : {"get_board", "query_elements", "describe_scene"}) {
      SCOPED_TRACE(tool);
      const std::string e = error(app, tool, {{"board_id", id}, {"element_ids", {"a"}}});
      EXPECT_TRUE(e.starts_with("scene is not valid JSON: ")) << e;
    }
    spit(dir(id) / "board.json", "{\"elements\": [1,");
    EXPECT_TRUE(error(app, "describe_scene", {{"board_id", id}}).starts_with("scene is not valid JSON: "));
  });
}

TEST_F(FileTools, SearchLibraryLimitsAndRows) {
  run_app([&](const fw::AppHandle& app) {
    struct Row {
      Json limit;
      std::size_t most;
    };
    for (const Row& r : {Row{0, 1}, Row{500, 60}, Row{"5", 25}, Row{-3, 25}, Row{2.5, 25}, Row{nullptr, 25},
                         Row{7, 7}}) {
      SCOPED_TRACE(r.limit.dump());
      Json found = call(app, "search_library", {{"query", "a"}, {"limit", r.limit}})["json"];
      EXPECT_EQ(found["results"].size(), r.most);
      EXPECT_EQ(found["count"], r.most);
    }
    Json db = call(app, "search_library", {{"query", "database icon"}})["json"]["results"];
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(db[0], (Json{"database", "icon"}));
    Json shapes = call(app, "search_library", {{"query", "button"}, {"kind", "shape"}})["json"]["results"];
    ASSERT_FALSE(shapes.empty());
    EXPECT_EQ(shapes[0][1], "shape");
    EXPECT_TRUE(shapes[0][2].is_number_float());
    EXPECT_NE(shapes[0].dump().find(".0"), std::string::npos) << shapes[0].dump();
    EXPECT_EQ(error(app, "search_library", {{"query", 3}}), "missing required argument: query");
  });
}

TEST_F(FileTools, TheDiagramGuide) {
  run_app([&](const fw::AppHandle& app) {
    const std::string guide = call(app, "read_diagram_guide", {{"anything", 1}})["text"];
    EXPECT_EQ(guide, tools::DIAGRAM_GUIDE);
    EXPECT_EQ(call(app, "read_diagram_guide", Json::array())["text"], guide);
    EXPECT_EQ(guide.size(), 7032u);
    EXPECT_EQ(std::count(guide.begin(), guide.end(), '\n'), 156);
    EXPECT_TRUE(guide.ends_with("\n"));
    EXPECT_TRUE(guide.starts_with("# Drawing a good diagram on a Korvale board\n"));
    std::vector<std::string> sections;
    for (std::size_t at = guide.find("\n## "); at != std::string::npos; at = guide.find("\n## ", at + 1))
      sections.push_back(guide.substr(at + 4, guide.find('\n', at + 1) - at - 4));
    EXPECT_EQ(sections, (std::vector<std::string>{"Coordinates", "Sizing", "Colour", "Search the library before you draw",
                                                  "Order of work", "Starting grids",
                                                  "Three mistakes that ruin a diagram",
                                                  "Routing an arrow around something", "Check your own work"}));
    for (const char* pair : {"#10b981 | #d1fae5", "#dc2626 | #fee2e2", "#d97706 | #fef3c7", "#0284c7 | #e0f2fe",
                             "#7c3aed | #ede9fe", "#52525b | #f4f4f5"})
      EXPECT_NE(guide.find(pair), std::string::npos) << pair;
  });
}

TEST_F(FileTools, ArgumentsAndPathSafety) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    save(app, id, kScene, 4);
    const auto before = tree();

    for (const char* tool : {"get_board", "query_elements", "describe_scene", "list_checkpoints", "list_snapshots",
                             "delete_board", "rename_board", "save_snapshot", "export_scene"}) {
      SCOPED_TRACE(tool);
      for (Json args : {Json::object(), Json{{"board_id", 7}}, Json::array({id}), Json("x")})
        EXPECT_EQ(error(app, tool, args), "missing required argument: board_id");
      for (const std::string& bad : std::vector<std::string>{"../x", "a/b", std::string(65, 'a'), "", "a\"\n"}) {
        Json args = {{"board_id", bad}, {"element_ids", {"a"}}, {"title", "T"}, {"name", "n"}, {"file_name", "f"}};
        EXPECT_TRUE(error(app, tool, args).starts_with("rejected board id: \"")) << error(app, tool, args);
      }
    }
    EXPECT_EQ(error(app, "get_board", {{"board_id", "a\"\n"}, {"element_ids", {"a"}}}),
              "rejected board id: \"a\\\"\\n\"");
    EXPECT_EQ(error(app, "rename_board", {{"board_id", id}}), "missing required argument: title");
    EXPECT_EQ(error(app, "save_snapshot", {{"board_id", id}}), "missing required argument: name");
    EXPECT_EQ(error(app, "save_snapshot", {{"board_id", id}, {"name", "../x"}}).substr(0, 24), "rejected snapshot name: ");
    EXPECT_EQ(error(app, "export_scene", {{"board_id", id}}), "missing required argument: file_name");
    for (const char* name : {"../x", "a\\b", "a/b", ".."})
      EXPECT_EQ(error(app, "export_scene", {{"board_id", id}, {"file_name", name}}),
                "give a file name only \u2014 exports are written into your Korvale folder")
          << name;
    EXPECT_EQ(error(app, "no_such_tool", Json::object()), "tool no_such_tool has no implementation");
    EXPECT_EQ(error(app, "add_elements", Json::object()), "tool add_elements has no implementation");
    EXPECT_EQ(tree(), before);
  });
}

TEST(FileToolNames, TheThirteenBoardFileTools) {
  EXPECT_TRUE(tools::serves("describe_scene"));
  EXPECT_FALSE(tools::serves("Describe_scene"));
  EXPECT_FALSE(tools::serves("list_prompts"));
  EXPECT_FALSE(tools::serves("add_elements"));
}

TEST(FileToolArgs, ArgStrAndOverlaps) {
  EXPECT_EQ(*handler::arg_str(Json{{"a", ""}}, "a"), "");
  EXPECT_EQ(handler::arg_str(Json{{"a", nullptr}}, "a").error(), "missing required argument: a");
  EXPECT_EQ(handler::arg_str(Json::array(), "a").error(), "missing required argument: a");
  const Json box = {{"x_min", 0}, {"x_max", 10}, {"y_min", 0}, {"y_max", 10}};
  EXPECT_TRUE(handler::overlaps(Json{{"x", 10}, {"y", 10}}, box));
  EXPECT_TRUE(handler::overlaps(Json{{"x", -5}, {"y", -5}, {"width", 5}, {"height", 5}}, box));
  EXPECT_FALSE(handler::overlaps(Json{{"x", 10.5}, {"y", 0}}, box));
  EXPECT_TRUE(handler::overlaps(Json{{"x", "far"}}, box));                   // not a number: 0
  EXPECT_FALSE(handler::overlaps(Json{{"x", 1}}, Json{{"x_min", 2}}));        // absent bounds: 0
}
