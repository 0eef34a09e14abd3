// The prompt tools over a temporary HOME: prompts made through the prompt
// library, screenshots written by the screenshot store, recordings laid out
// as the video store keeps them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "board/board_fixture.hpp"
#include "modules/board/mcp/handler.hpp"
#include "modules/board/mcp/prompt_tools.hpp"
#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/library/prompts/tasks.hpp"
#include "modules/library/screenshot/import.hpp"
#include "modules/account/settings/io.hpp"
#include "platform/image.hpp"
#include "modules/capture/video/library.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace handler = korvale::board::mcp::handler;

namespace {

void set_mtime(const fs::path& p, std::int64_t secs) {
  struct timespec ts[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

class PromptTools : public BoardFixture {
 protected:
  // {"json": …} or {"error": …}.
  static Json run(const fw::AppHandle& app, std::string_view tool, Json args = Json::object(),
                  std::string_view agent = "Agent A") {
    auto r = handler::run_disk_tool(app, tool, agent, args);
    if (!r) return Json{{"error", r.error()}};
    const std::string text = (*r)["content"][0]["text"];
    return Json{{"json", Json::parse(text)}};
  }
  static std::string error(const fw::AppHandle& app, std::string_view tool, Json args, std::string_view agent = "A") {
    return run(app, tool, std::move(args), agent).value("error", "(no error)");
  }
  static std::string new_prompt(const fw::AppHandle& app, const std::string& body = "") {
    auto p = prompts::crud::create_prompt(app);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    if (!body.empty()) spit(*prompts::storage::prompt_dir(app, p->id) / "prompt.md", body);
    return p->id;
  }
  static void share(const fw::AppHandle& app, bool on) {
    ASSERT_TRUE(settings::io::update(app, [on](Result<settings::KorvaleSettings> s) -> Result<settings::KorvaleSettings> {
      auto out = s.value_or(settings::KorvaleSettings{});
      out.prompt_mcp_enabled = on;
      return out;
    }));
  }
  fs::path prompts_root() const { return content_root() / "prompts"; }
  std::map<std::string, std::string> tree() const { return tree_of(content_root()); }
  static std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec))
      out[e.path().string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    return out;
  }
};

TEST_F(PromptTools, SharingIsReadAtEveryCall) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = new_prompt(app, "Hello");
    Json params = {{"name", "get_prompt"}, {"arguments", {{"prompt_id", id}}}};
    Json off = handler::call_tool(app, Json(1), params, "Agent A")["result"];
    EXPECT_EQ(off["isError"], true);
    EXPECT_EQ(off["content"][0]["text"],
              "This Korvale is not sharing prompts. The user can turn on \"Let agents work on your prompts\" on the "
              "Board page.");
    share(app, true);
    Json on = handler::call_tool(app, Json(1), params, "Agent A")["result"];
    EXPECT_EQ(on["isError"], false);
    EXPECT_EQ(Json::parse(on["content"][0]["text"].get<std::string>())["markdown"], "Hello");
  });
}

TEST_F(PromptTools, GetPromptHandsOverTheWholeBrief) {
  run_app([&](const fw::AppHandle& app) {
    EXPECT_EQ(error(app, "get_prompt", Json::object()), std::string(board::mcp::prompt_tools::NO_OPEN_PROMPT));
    const std::string gone = new_prompt(app);
    ASSERT_TRUE(prompts::crud::delete_prompt_impl(app, gone));
    ASSERT_TRUE(prompts::storage::write_active_pointer(app, gone));  // a pointer to a deleted prompt
    EXPECT_EQ(error(app, "get_prompt", Json::object()), std::string(board::mcp::prompt_tools::NO_OPEN_PROMPT));

    const std::string id = new_prompt(app, "# Brief\nmake it so");
    const fs::path dir = prompts_root() / id;
    // Two screenshots through the store's writer, numbered 2 and 1.
    platform::Image img{2, 2, std::vector<uint8_t>(16, 200)};
    fs::create_directories(dir / "screenshots");
    ASSERT_TRUE(screenshot::import::write_decoded_image(img, dir / "screenshots", 2));
    ASSERT_TRUE(screenshot::import::write_decoded_image(img, dir / "screenshots", 1));
    // Two recordings, the newer without a transcript.
    for (auto name : {"old", "new"}) {
      fs::create_directories(dir / "videos" / name / "frames" / "kept");
      spit(dir / "videos" / name / "source.mp4", "x");
    }
    spit(dir / "videos" / "old" / "transcript.txt", "said things");
    app.state_or_default<video::session::BirthTime>().fn = [](const fs::path& p) -> std::optional<std::uint64_t> {
      return p.filename() == "new" ? 20 : 10;
    };
    ASSERT_TRUE(handler::run_disk_tool(app, "update_task", "A", {{"prompt_id", id}, {"text", "first"}}));

    Json brief = run(app, "get_prompt", Json::object())["json"];  // the open prompt
    EXPECT_EQ(brief["prompt_id"], id);
    EXPECT_EQ(brief["markdown"], "# Brief\nmake it so");
    const std::string shots = (dir / "screenshots").string();
    EXPECT_EQ(brief["screenshots"], (Json::array({Json::array({1, shots + "/screenshot-1.webp", shots + "/screenshot-1-thumb.webp"}),
                                                  Json::array({2, shots + "/screenshot-2.webp", shots + "/screenshot-2-thumb.webp"})})));
    ASSERT_EQ(brief["videos"].size(), 2u);
    EXPECT_EQ(brief["videos"][0]["video_id"], "new");
    EXPECT_EQ(brief["videos"][0]["transcript"], nullptr);
    EXPECT_EQ(brief["videos"][0]["source"], (dir / "videos" / "new" / "source.mp4").string());
    EXPECT_EQ(brief["videos"][0]["frame_count"], 0);
    EXPECT_TRUE(brief["videos"][1]["transcript"].is_string());
    EXPECT_EQ(brief["version"], 1);
    EXPECT_NE(brief["tasks"].get<std::string>().find("first"), std::string::npos);

    Json only = run(app, "get_prompt", {{"prompt_id", id}, {"tasks_only", true}})["json"];
    EXPECT_EQ(only, (Json{{"prompt_id", id}, {"tasks", brief["tasks"]}, {"version", 1}}));
    EXPECT_TRUE(run(app, "get_prompt", {{"prompt_id", id}, {"tasks_only", "true"}})["json"].contains("markdown"));

    Json unknown = run(app, "get_prompt", {{"prompt_id", "aaaa-unknown"}})["json"];
    EXPECT_EQ(unknown["markdown"], "");
    EXPECT_EQ(unknown["screenshots"], Json::array());
    EXPECT_EQ(unknown["videos"], Json::array());
    EXPECT_EQ(unknown["version"], 0);
  });
}

TEST_F(PromptTools, ListPromptsCountsOpenToDos) {
  run_app([&](const fw::AppHandle& app) {
    const std::string a = new_prompt(app, "Alpha");
    clock.advance(10);
    const std::string b = new_prompt(app, "Beta");
    prompts::tasks::TasksDoc doc = prompts::tasks::fresh();
    using S = prompts::tasks::TaskStatus;
    for (S s : {S::Todo, S::Doing, S::Done, S::Blocked, S::Failed}) {
      prompts::tasks::Task t;
      t.id = "t" + std::to_string(doc.tasks.size() + 1);
      t.text = "x";
      t.status = s;
      doc.tasks.push_back(t);
    }
    ASSERT_TRUE(prompts::tasks::save(app, a, doc));
    spit(prompts_root() / b / "tasks.json", "not json");
    // Newest first: "prompt.md" of `b` written later.
    set_mtime(prompts_root() / a / "prompt.md", 1'000);
    set_mtime(prompts_root() / b / "prompt.md", 2'000);
    Json listed = run(app, "list_prompts")["json"];
    EXPECT_EQ(listed, (Json{{"count", 2}, {"prompts", Json::array({Json::array({b, "Beta", 0}), Json::array({a, "Alpha", 4})})}}));
  });
}

TEST_F(PromptTools, UpdateTaskWritesAsTheAgent) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = new_prompt(app);
    const fs::path tasks = prompts_root() / id / "tasks.json";
    clear_events();
    EXPECT_EQ(run(app, "update_task", {{"prompt_id", id}, {"text", "write tests"}})["json"],
              (Json{{"doing", 0}, {"done", 0}, {"todo", 1}, {"version", 1}}));
    EXPECT_EQ(named("tasks://changed").size(), 1u);
    EXPECT_EQ(error(app, "update_task", {{"prompt_id", id}, {"text", "go"}, {"status", "doing"}}),
              "A new to-do starts proposed: the user approves it in Korvale before it can be started. Nothing was "
              "written. Send it without a status.");
    const std::string before = slurp(tasks);
    EXPECT_EQ(error(app, "update_task", {{"prompt_id", id}, {"expected_version", 0}, {"text", "late"}}),
              "These to-dos changed since you read them (you expected v0, they are now v1). Call get_prompt again, "
              "then retry with the new version.");
    EXPECT_EQ(error(app, "update_task", {{"prompt_id", id}, {"tasks", Json::array()}}),
              "tasks was empty — nothing to write.");
    EXPECT_EQ(error(app, "update_task",
                    {{"prompt_id", id},
                     {"tasks", Json::array({Json{{"text", "one"}}, Json{{"task_id", "t9"}, {"note", "x"}},
                                            Json{{"text", "three"}}})}}),
              "no to-do with id t9. Read the list again — it may have been deleted.");
    EXPECT_EQ(error(app, "update_task", {{"prompt_id", id}, {"task_id", "t1"}, {"review", "approved"}}, "you"),
              "Only the user approves a to-do or sends one back, in Korvale. t1 was not changed.");
    EXPECT_EQ(slurp(tasks), before);
    EXPECT_EQ(named("tasks://changed").size(), 1u);

    // A batch is one version step and one event; 2.5 and -1 skip the check.
    Json two = run(app, "update_task",
                   {{"prompt_id", id}, {"expected_version", 2.5},
                    {"tasks", Json::array({Json{{"text", "a"}}, Json{{"text", "b"}}})}})["json"];
    EXPECT_EQ(two, (Json{{"doing", 0}, {"done", 0}, {"todo", 3}, {"version", 2}}));
    EXPECT_EQ(run(app, "update_task", {{"prompt_id", id}, {"expected_version", -1}, {"text", "c"}})["json"]["version"], 3);
    EXPECT_EQ(named("tasks://changed").size(), 3u);
  });
}

TEST_F(PromptTools, BadIdsTouchNothing) {
  run_app([&](const fw::AppHandle& app) {
    new_prompt(app, "keep");
    const auto before = tree();
    for (std::string bad : {std::string("a/b"), std::string(".."), std::string(""), std::string("..\0x", 4),
                            std::string(".\0x", 3)}) {
      for (auto tool : {"get_prompt", "update_task"}) {
        std::string e = error(app, tool, {{"prompt_id", bad}, {"text", "x"}});
        EXPECT_EQ(e.rfind("invalid id: ", 0), 0u) << tool << " " << Json(bad).dump() << " -> " << e;
      }
    }
    EXPECT_EQ(error(app, "update_task", {{"prompt_id", "gone"}, {"text", "x"}}), "prompt gone not found");
    EXPECT_EQ(tree(), before);
  });
}

TEST_F(PromptTools, ParallelUpdatesWithOneVersionLetOneThrough) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = new_prompt(app);
    std::vector<std::thread> agents;
    std::vector<std::string> outcomes(20);
    for (int i = 0; i < 20; ++i)
      agents.emplace_back([&, i] {
        auto r = handler::run_disk_tool(app, "update_task", "Agent " + std::to_string(i),
                                        {{"prompt_id", id}, {"expected_version", 0}, {"text", "t"}});
        outcomes[i] = r ? "ok" : r.error();
      });
    for (auto& t : agents) t.join();
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "ok"), 1);
    EXPECT_EQ(std::count_if(outcomes.begin(), outcomes.end(),
                            [](const std::string& s) { return s.rfind("These to-dos changed since you read them", 0) == 0; }),
              19);
    auto doc = prompts::tasks::load(app, id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->version, 1u);
  });
}

}  // namespace
