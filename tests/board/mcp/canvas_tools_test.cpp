// Canvas tools: checks and argument preparation, bringing the board on
// screen, the round trip with an in-process fake canvas, one call at a time
// per board, and the version stamp. Waits are scaled down.
#include <gtest/gtest.h>

#include <thread>

#include "board/board_fixture.hpp"
#include "fake_canvas.hpp"
#include "modules/board/icons/icons.hpp"
#include "modules/board/mcp/bridge.hpp"
#include "modules/board/mcp/canvas.hpp"
#include "modules/board/mcp/handler.hpp"
#include "modules/board/stencils/stencils.hpp"
#include "modules/ui/window/main_window.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace handler = korvale::board::mcp::handler;
namespace bridge = korvale::board::mcp::bridge;
using Mode = FakeCanvas::Mode;

namespace {

class CanvasTools : public BoardFixture {
 protected:
  static Json call(const fw::AppHandle& app, std::string_view tool, Json args, std::string_view client = "Agent A") {
    return handler::run_canvas_tool(app, Json(1), tool, args, client);
  }
  // The tool error's text, or "" when the call was no tool error.
  static std::string refusal(const Json& reply) {
    const Json& r = reply.value("result", Json::object());
    return r.value("isError", false) ? r["content"][0].value("text", "") : "";
  }

  // A board at version 5 with checkpoints v3, v10, v12, the snapshot
  // "Before", and "board-exports/x.excalidraw" holding 42.
  std::string board_at_5(const fw::AppHandle& app) {
    const std::string id = create(app);
    auto meta = board::storage::read_meta(app, id);
    meta->version = 5;
    EXPECT_TRUE(board::storage::write_meta(app, id, *meta));
    fs::create_directories(hist(id));
    for (int v : {3, 10, 12}) spit(hist(id) / ("v" + std::to_string(v) + ".json"), "{\"v\":" + std::to_string(v) + "}");
    spit(hist(id) / "named-Before.json", R"({"snap":true})");
    fs::create_directories(content_root() / "board-exports");
    spit(content_root() / "board-exports" / "x.excalidraw", "42");
    return id;
  }
  static void set_version(const fw::AppHandle& app, const std::string& id, std::uint64_t v) {
    auto meta = board::storage::read_meta(app, id);
    meta->version = v;
    ASSERT_TRUE(board::storage::write_meta(app, id, *meta));
  }
  static void show_main(const fw::AppHandle& app, bool visible) {
    auto w = app.window("main");
    ASSERT_TRUE(w);
    ASSERT_TRUE(visible ? w->show() : w->hide());
  }
};

TEST_F(CanvasTools, ChecksAndArgumentsBeforeTheCanvas) {
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string id = board_at_5(app);
    const std::string bare = create(app);
    FakeCanvas canvas(app, Mode::Answer);
    canvas.report(id);
    show_main(app, true);
    const std::string long_id(65, 'a');
    const std::string conflict =
        "This board changed since you read it (you expected v4, it is now v5). Call get_board or query_elements "
        "again, then retry with the new version.";
    auto export_refusal = board::storage::export_path(app, "../x", "excalidraw").error();
    struct Row {
      std::string tool;
      Json args;
      std::string refused;  // "" when the call reaches the canvas
    } rows[] = {
        {"add_elements", Json::object(), "missing required argument: board_id"},
        {"add_elements", {{"board_id", 7}}, "missing required argument: board_id"},
        {"add_elements", {{"board_id", ""}}, "rejected board id: \"\""},
        {"add_elements", {{"board_id", long_id}}, "rejected board id: \"" + long_id + "\""},
        {"add_elements", {{"board_id", id}, {"expected_version", 4}}, conflict},
        {"get_board_preview", {{"board_id", id}, {"expected_version", 4}}, conflict},
        {"add_elements", {{"board_id", id}, {"expected_version", 5}}, ""},
        {"add_elements", {{"board_id", id}, {"expected_version", 4.0}}, ""},
        {"add_elements", {{"board_id", id}, {"expected_version", "4"}}, ""},
        {"add_elements", {{"board_id", id}, {"expected_version", -1}}, ""},
        {"restore_checkpoint", {{"board_id", id}, {"checkpoint", "v7"}},
         "No checkpoint named \"v7\". Available: v3, v10, v12."},
        {"restore_checkpoint", {{"board_id", bare}}, "This board has no earlier states to go back to."},
        {"restore_snapshot", {{"board_id", bare}}, "which snapshot?"},
        {"restore_snapshot", {{"board_id", bare}, {"name", "x"}}, "This board has no named snapshots yet."},
        {"restore_snapshot", {{"board_id", id}, {"name", "After"}}, "No snapshot named \"After\". Available: Before."},
        {"import_scene", {{"board_id", id}}, "which file?"},
        {"import_scene", {{"board_id", id}, {"file_name", "../x"}}, export_refusal},
        {"place_item", {{"board_id", id}}, "missing required argument: item"},
        {"place_item", {{"board_id", id}, {"item", "no-such-thing"}},
         "there is nothing called \"no-such-thing\" in the library — call search_library to find the right id"},
    };
    for (const auto& row : rows) {
      Json reply = call(app, row.tool, row.args);
      EXPECT_EQ(refusal(reply), row.refused) << row.tool << " " << row.args.dump() << " -> " << reply.dump();
      if (row.refused.empty()) {
        EXPECT_EQ(reply["result"]["content"][0]["text"], "{\"ok\":true,\"version\":5}") << reply.dump();
      }
    }
    EXPECT_EQ(canvas.requests().size(), 4u);  // the four that went ahead
    EXPECT_EQ(refusal(call(app, "add_elements", {{"board_id", "nothere"}, {"expected_version", 1}})).rfind("read meta: ", 0),
              0u);
  });
}

TEST_F(CanvasTools, PreparedArgumentsReachTheCanvas) {
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string id = board_at_5(app);
    FakeCanvas canvas(app, Mode::Answer);
    canvas.report(id);
    std::string component, icon;
    for (auto& [name, s] : board::stencils::stencils())
      if (component.empty()) component = name;
    for (auto& [name, i] : board::icons::icons())
      if (icon.empty() && !board::stencils::stencils().contains(name)) icon = name;
    ASSERT_FALSE(component.empty() || icon.empty());

    call(app, "restore_checkpoint", {{"board_id", id}});
    call(app, "restore_checkpoint", {{"board_id", id}, {"checkpoint", 5}});
    call(app, "restore_checkpoint", {{"board_id", id}, {"checkpoint", "v3"}});
    call(app, "restore_snapshot", {{"board_id", id}, {"name", "Before"}});
    call(app, "import_scene", {{"board_id", id}, {"file_name", "x"}});
    call(app, "place_item", {{"board_id", id}, {"item", component}, {"x", 3}});
    call(app, "place_item", {{"board_id", id}, {"item", icon}});
    auto seen = canvas.requests();
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0]["args"]["checkpoint"], "v12");  // numeric order: the newest
    EXPECT_EQ(seen[0]["args"]["scene"], (Json{{"v", 12}}));
    EXPECT_EQ(seen[1]["args"]["checkpoint"], "v12");
    EXPECT_EQ(seen[2]["args"]["scene"], (Json{{"v", 3}}));
    EXPECT_EQ(seen[3]["args"]["checkpoint"], "Before");
    EXPECT_EQ(seen[3]["args"]["scene"], (Json{{"snap", true}}));
    EXPECT_EQ(seen[4]["args"]["checkpoint"], "x");
    EXPECT_EQ(seen[4]["args"]["scene"], 42);
    EXPECT_EQ(seen[5]["args"]["elements"], board::stencils::stencils().find(component)->second.elements);
    EXPECT_EQ(seen[5]["args"]["x"], 3);
    EXPECT_EQ(seen[6]["args"]["svg"],
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
              "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
              "stroke-linejoin=\"round\">" +
                  board::icons::icons().find(icon)->second.d + "</svg>");
    // The payload's members in their order, the id a fresh UUID v4.
    std::vector<std::string> keys;
    for (auto it = seen[0].begin(); it != seen[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "board_id", "client", "tool", "args"}));
    EXPECT_NE(seen[0]["request_id"], seen[1]["request_id"]);
    EXPECT_EQ(seen[0]["client"], "Agent A");
  });
}

TEST_F(CanvasTools, HostileStoredScenesAreErrorTexts) {
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string id = board_at_5(app);
    FakeCanvas canvas(app, Mode::Answer);
    canvas.report(id);
    spit(content_root() / "board-exports" / "deep.excalidraw", std::string(100000, '['));
    spit(hist(id) / "v12.json", "{");
    EXPECT_EQ(refusal(call(app, "import_scene", {{"board_id", id}, {"file_name", "deep"}})).rfind(
                  "That file is not a valid scene: recursion limit exceeded", 0),
              0u);
    EXPECT_EQ(refusal(call(app, "restore_checkpoint", {{"board_id", id}})).rfind("checkpoint is not valid JSON: ", 0), 0u);
    auto missing = content_root() / "board-exports" / "gone.excalidraw";
    EXPECT_EQ(refusal(call(app, "import_scene", {{"board_id", id}, {"file_name", "gone"}})),
              "No file at " + missing.string() + ".");
    EXPECT_TRUE(canvas.requests().empty());
  });
}

TEST_F(CanvasTools, TheBoardIsBroughtOnScreenAsNeeded) {
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string id = board_at_5(app);
    bridge::set_wait_scale(app, 0.2);
    FakeCanvas canvas(app, Mode::Answer);
    canvas.report(id);

    show_main(app, true);
    EXPECT_EQ(refusal(call(app, "add_elements", {{"board_id", id}})), "");
    EXPECT_TRUE(canvas.opened().empty());

    show_main(app, false);
    for (auto tool : {"get_board_preview", "export_to_image"}) {
      EXPECT_EQ(refusal(call(app, tool, {{"board_id", id}})), "");
      EXPECT_FALSE(window::main_window::main_window_is_visible(app)) << tool;
    }
    EXPECT_EQ(refusal(call(app, "add_elements", {{"board_id", id}})), "");
    EXPECT_TRUE(window::main_window::main_window_is_visible(app));
    EXPECT_FALSE(app.window("main")->is_focused().value_or(true));
    EXPECT_TRUE(canvas.opened().empty());

    // Another board: opened first, and the request follows the report.
    const std::string other = create(app);
    canvas.ready_after = std::chrono::milliseconds(30);
    Json reply = call(app, "add_elements", {{"board_id", other}});
    EXPECT_EQ(refusal(reply), "") << reply.dump();
    EXPECT_EQ(canvas.opened(), std::vector<std::string>{other});
    EXPECT_EQ(canvas.requests().back()["board_id"], other);
    EXPECT_EQ(named("app://open-board").back().payload, other);
  });
}

TEST_F(CanvasTools, WaitsEndWithTheirErrors) {
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string id = board_at_5(app);
    bridge::set_wait_scale(app, 0.01);
    {
      FakeCanvas canvas(app, Mode::NeverReady);
      EXPECT_EQ(call(app, "add_elements", {{"board_id", id}})["error"],
                (Json{{"code", -32003}, {"message", "the board did not open within 10s"}}));
      EXPECT_TRUE(canvas.requests().empty());
    }
    {
      FakeCanvas canvas(app, Mode::Silent);
      canvas.report(id);
      EXPECT_EQ(call(app, "export_to_image", {{"board_id", id}})["error"],
                (Json{{"code", -32004}, {"message", "the canvas did not answer within 45s"}}));
      EXPECT_EQ(call(app, "add_elements", {{"board_id", id}})["error"],
                (Json{{"code", -32004}, {"message", "the canvas did not answer within 20s"}}));
      EXPECT_EQ(bridge::pending_count(app), 0u);
      // An answer after the wait finds nothing to complete.
      canvas.answer(canvas.requests().front());
      EXPECT_EQ(bridge::pending_count(app), 0u);
    }
    {
      FakeCanvas canvas(app, Mode::Error);
      canvas.report(id);
      EXPECT_EQ(refusal(call(app, "add_elements", {{"board_id", id}})), "the canvas refused");
    }
    {
      bridge::set_wait_scale(app, 1);
      FakeCanvas canvas(app, Mode::SwitchBoard);
      canvas.report(id);
      EXPECT_EQ(refusal(call(app, "add_elements", {{"board_id", id}})), std::string(bridge::kMovedText));
    }
  });
}

TEST_F(CanvasTools, OneCallAtATimePerBoard) {
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string a = board_at_5(app);
    FakeCanvas canvas(app, Mode::Silent);
    canvas.report(a);
    std::vector<Json> replies(2);
    std::thread first([&] { replies[0] = call(app, "add_elements", {{"board_id", a}}); });
    ASSERT_TRUE(eventually([&] { return canvas.requests().size() == 1; }));
    std::thread second([&] { replies[1] = call(app, "add_elements", {{"board_id", a}}); });
    ASSERT_TRUE(eventually([&] { return bridge::board_lock(app, a)->queued() == 2; }));
    EXPECT_EQ(canvas.requests().size(), 1u);  // the second waits for the board's turn
    canvas.answer(canvas.requests()[0]);
    ASSERT_TRUE(eventually([&] { return canvas.requests().size() == 2; }));
    canvas.answer(canvas.requests()[1]);
    first.join();
    second.join();
    EXPECT_EQ(refusal(replies[0]), "");
    EXPECT_EQ(refusal(replies[1]), "");
  });
}

TEST_F(CanvasTools, CallsOnTwoBoardsOverlap) {
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string a = board_at_5(app), b = create(app);
    bridge::set_wait_scale(app, 0.1);
    FakeCanvas canvas(app, Mode::NeverReady);
    canvas.report(a);
    Json reply_a, reply_b;
    std::thread first([&] { reply_a = call(app, "add_elements", {{"board_id", a}}); });
    ASSERT_TRUE(eventually([&] { return canvas.requests().size() == 1; }));
    std::thread second([&] { reply_b = call(app, "add_elements", {{"board_id", b}}); });
    // `b`'s call asks for its board while `a`'s request is still unanswered.
    ASSERT_TRUE(eventually([&] { return canvas.opened().size() == 1; }));
    EXPECT_EQ(bridge::pending_count(app), 1u);
    canvas.answer(canvas.requests()[0]);
    first.join();
    second.join();
    EXPECT_EQ(refusal(reply_a), "");
    EXPECT_EQ(reply_b["error"]["code"], -32003);
  });
}

TEST_F(CanvasTools, OnlyOneOfThreeAgentsWithTheSameVersionEdits) {
  run_on_worker([&](const fw::AppHandle& app) {
    const std::string id = board_at_5(app);
    FakeCanvas canvas(app, Mode::SaveThenAnswer);
    canvas.save = [&](const std::string& board) {
      auto meta = board::storage::read_meta(app, board);
      meta->version += 1;
      (void)board::storage::write_meta(app, board, *meta);
    };
    canvas.report(id);
    std::vector<Json> replies(3);
    std::vector<std::thread> agents;
    for (int i = 0; i < 3; ++i)
      agents.emplace_back([&, i] {
        replies[i] = call(app, "update_elements", {{"board_id", id}, {"expected_version", 5}},
                          "Agent " + std::to_string(i));
      });
    for (auto& t : agents) t.join();
    int edited = 0, conflicts = 0;
    for (auto& r : replies) {
      std::string text = refusal(r);
      if (text.empty()) ++edited;
      if (text.rfind("This board changed since you read it (you expected v5, it is now v6).", 0) == 0) ++conflicts;
    }
    EXPECT_EQ(edited, 1);
    EXPECT_EQ(conflicts, 2);
    EXPECT_EQ(canvas.requests().size(), 1u);
  });
}

TEST_F(CanvasTools, WithVersionStampsTheResult) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    set_version(app, id, 8);
    auto text_result = [](std::string text) {
      return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
    };
    EXPECT_EQ(handler::with_version(app, id, text_result("{\"a\":1}"))["content"][0]["text"], "{\"a\":1,\"version\":8}");
    Json prose = handler::with_version(app, id, text_result("drew it"));
    EXPECT_EQ(prose["content"][0]["text"], "drew it");
    EXPECT_EQ(prose["structuredContent"], (Json{{"version", 8}}));
    EXPECT_EQ(handler::with_version(app, id, text_result("[1]"))["structuredContent"], (Json{{"version", 8}}));
    EXPECT_EQ(handler::with_version(app, id, Json(nullptr)), Json(nullptr));
    EXPECT_EQ(handler::with_version(app, id, Json::array({1})), Json::array({1}));
    set_version(app, id, 9);
    EXPECT_EQ(handler::with_version(app, id, text_result("{\"version\":1,\"b\":2}"))["content"][0]["text"],
              "{\"b\":2,\"version\":9}");
    spit(dir(id) / "meta.json", "not json");
    EXPECT_EQ(handler::with_version(app, id, text_result("{\"a\":1}")), text_result("{\"a\":1}"));
  });
}

}  // namespace
