// The to-do commands through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "modules/library/prompts/tasks.hpp"
#include "modules/library/prompts/tasks_generate.hpp"
#include "library/prompts/prompts_app.hpp"
#include "util/json_read.hpp"

using namespace korvale;
using namespace std::chrono_literals;
using testsupport::PromptsApp;
using testsupport::slurp;
using testsupport::spit;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

TEST(TasksCommands, LoadAddAndEvents) {
  PromptsApp p;
  p.plant("p", "");
  Json fresh = p.ok("tasks_load", {{"promptId", "p"}});
  EXPECT_EQ(fresh, Json::parse(R"({"prompt_id":"p","version":0,"tasks":[],"activity":[],"todo":0,"doing":0,"done":0,"current":null})"));
  EXPECT_FALSE(fs::exists(p.prompt("p") / "tasks.json"));

  Json empty = p.ok("tasks_add", {{"promptId", "p"}, {"items", Json::array()}});
  EXPECT_EQ(empty["version"], 1);
  EXPECT_THAT(p.events(), ElementsAre("tasks://changed \"p\""));

  Json added = p.ok("tasks_add", {{"promptId", "p"},
                                  {"items", {{{"text", "ship it @screenshot-2"}, {"status", "done"}, {"source", "mic"}},
                                             Json::array({"positional", "", Json::array(), nullptr, nullptr})}}});
  EXPECT_EQ(added["version"], 2);
  EXPECT_EQ(added["tasks"][0]["text"], "ship it");
  EXPECT_EQ(added["tasks"][0]["screenshots"], Json::array({2}));
  EXPECT_EQ(added["tasks"][0]["status"], "done");
  EXPECT_EQ(added["tasks"][0]["review"], "approved");
  EXPECT_EQ(added["tasks"][0]["source"], "mic");
  EXPECT_EQ(added["tasks"][1]["text"], "positional");
  EXPECT_EQ(added["done"], 1);
  EXPECT_EQ(added["todo"], 1);
  EXPECT_EQ(p.ok("tasks_load", {{"promptId", "p"}}), added);
}

TEST(TasksCommands, WithoutAPromptIdAddMakesOneAndLoadRefuses) {
  PromptsApp p;
  EXPECT_EQ(p.call("tasks_load"), Json({{"error", "no active prompt"}}));
  EXPECT_EQ(p.call("tasks_update", {{"patch", {{"text", "x"}}}}), Json({{"error", "no active prompt"}}));
  Json view = p.ok("tasks_add", {{"items", {{{"text", "first"}}}}});
  const std::string id = view["prompt_id"];
  EXPECT_EQ(p.ok("prompts_get_active"), id);
  EXPECT_EQ(p.ok("tasks_load")["tasks"][0]["text"], "first");
}

TEST(TasksCommands, RefusalsChangeNothing) {
  PromptsApp p;
  p.plant("p", "");
  p.ok("prompts_set_active", {{"id", "p"}});
  p.ok("tasks_add", {{"items", {{{"text", "a"}}}}});
  const std::string file = slurp(p.prompt("p") / "tasks.json");
  p.clear_events();

  EXPECT_EQ(p.call("tasks_update", {{"patch", {{"task_id", "t7"}}}}),
            Json({{"error", "no to-do with id t7. Read the list again \u2014 it may have been deleted."}}));
  EXPECT_EQ(p.call("tasks_update_many", {{"patches", {{{"task_id", "t1"}, {"text", "b"}}, {{"delete", true}}}}}),
            Json({{"error", "delete needs a task_id \u2014 say which to-do to remove."}}));
  EXPECT_EQ(p.call("tasks_update", {{"patch", {{"status", 5}}}}),
            Json({{"error", "invalid args `patch` for command `tasks_update`: invalid type: integer `5`, expected string or map"}}));
  EXPECT_EQ(slurp(p.prompt("p") / "tasks.json"), file);
  EXPECT_TRUE(p.events().empty());
  EXPECT_EQ(p.ok("tasks_load")["version"], 1);

  Json many = p.ok("tasks_update_many", {{"patches", {{{"task_id", "t1"}, {"status", "doing"}}, {{"text", "b"}}}}});
  EXPECT_EQ(many["version"], 2);
  EXPECT_EQ(many["doing"], 1);
  EXPECT_EQ(many["current"]["id"], "t1");
}

TEST(TasksCommands, GhostPromptsAreNeverCreated) {
  PromptsApp p;
  p.plant("real", "");
  const auto before = p.disk();
  const struct {
    const char* command;
    Json args;
    Json reply;
  } cases[] = {
      {"tasks_add", {{"promptId", "gone"}, {"items", {{{"text", "x"}}}}}, {{"error", "prompt gone not found"}}},
      {"tasks_add", {{"promptId", "gone"}, {"items", Json::array()}}, {{"error", "prompt gone not found"}}},
      {"tasks_update", {{"promptId", "gone"}, {"patch", {{"text", "x"}}}}, {{"error", "prompt gone not found"}}},
      {"tasks_update_many", {{"promptId", "gone"}, {"patches", {{{"text", "x"}}}}}, {{"error", "prompt gone not found"}}},
      {"tasks_update", {{"promptId", "gone"}, {"patch", {{"task_id", "t1"}}}},
       {{"error", "no to-do with id t1. Read the list again \u2014 it may have been deleted."}}},
      {"tasks_update", {{"promptId", "gone"}, {"patch", Json::object()}}, {{"error", "a new to-do needs text."}}},
      {"tasks_load", {{"promptId", "gone"}}, {{"ok", Json::parse(R"({"prompt_id":"gone","version":0,"tasks":[],"activity":[],"todo":0,"doing":0,"done":0,"current":null})")}}},
      {"tasks_add", {{"promptId", ".."}, {"items", Json::array()}}, {{"error", R"(invalid id: "..")"}}},
      {"tasks_load", {{"promptId", "a/b"}}, {{"error", R"(invalid id: "a/b")"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(p.call(c.command, c.args), c.reply) << c.command << " " << c.args.dump();
  EXPECT_EQ(p.disk(), before);
  EXPECT_TRUE(p.events().empty());
}

TEST(TasksCommands, IdsNeverWrap) {
  PromptsApp p;
  p.plant("p", "notes");
  const std::string at_max = R"({"schema":1,"version":3,"next_seq":4294967295})";
  const std::string worked_out = R"({"schema":1,"version":3,"next_seq":0,"tasks":[{"id":"t4294967295","text":"x","status":"todo","created_at":1,"updated_at":1}]})";
  fw::ScopedServices<prompts::task_generate::Services> model(p.app(), [](prompts::task_generate::Services& s) {
    s.transform = [](auto&&...) -> Result<std::string> { return std::string("a line"); };
  });
  for (const auto& file : {at_max, worked_out}) {
    spit(p.prompt("p") / "tasks.json", file);
    EXPECT_EQ(p.call("tasks_add", {{"promptId", "p"}, {"items", {{{"text", "y"}}}}}), Json({{"error", "to-do ids exhausted"}}));
    EXPECT_EQ(p.call("tasks_update", {{"promptId", "p"}, {"patch", {{"text", "y"}}}}), Json({{"error", "to-do ids exhausted"}}));
    EXPECT_EQ(p.call("tasks_generate", {{"promptId", "p"}}), Json({{"error", "to-do ids exhausted"}}));
    EXPECT_EQ(slurp(p.prompt("p") / "tasks.json"), file);
  }
  EXPECT_TRUE(p.events().empty());
}

TEST(TasksCommands, ParallelWritersLoseNothing) {
  PromptsApp p;
  p.plant("p", "make things");
  std::atomic<int> generated{0};
  fw::ScopedServices<prompts::task_generate::Services> model(p.app(), [&](prompts::task_generate::Services& s) {
    s.transform = [&](auto&&...) -> Result<std::string> {
      std::this_thread::sleep_for(5ms);
      return "gen " + std::to_string(++generated);
    };
  });

  // A reader that keeps parsing the file while the writers run.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::error_code ec;
      if (fs::exists(p.prompt("p") / "tasks.json", ec)) {
        if (!util::read_record<prompts::tasks::TasksDoc>(std::string_view(slurp(p.prompt("p") / "tasks.json")))) ++torn;
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  std::vector<std::pair<std::string, Json>> calls;
  for (int i = 0; i < 20; ++i)
    calls.push_back({"tasks_add", {{"promptId", "p"}, {"items", {{{"text", "add " + std::to_string(i)}}}}}});
  for (int i = 0; i < 5; ++i) calls.insert(calls.begin() + i * 4, {"tasks_generate", {{"promptId", "p"}}});
  std::vector<Json> replies(calls.size());
  std::vector<std::thread> senders;
  for (std::size_t i = 0; i < calls.size(); ++i)
    senders.emplace_back([&, i] { replies[i] = p.call(calls[i].first, calls[i].second); });
  for (auto& t : senders) t.join();
  stop = true;
  reader.join();

  for (const auto& r : replies) EXPECT_TRUE(r.contains("ok")) << r.dump();
  Json view = p.ok("tasks_load", {{"promptId", "p"}});
  EXPECT_EQ(view["version"], 25);
  ASSERT_EQ(view["tasks"].size(), 25u);
  std::set<std::string> ids, texts;
  for (const auto& t : view["tasks"]) {
    ids.insert(t["id"].get<std::string>());
    texts.insert(t["text"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 25u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(texts.count("add " + std::to_string(i)));
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(texts.count("gen " + std::to_string(i)));
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(p.events().size(), 25u);
  for (auto& e : fs::directory_iterator(p.prompt("p"))) EXPECT_FALSE(e.path().string().ends_with(".partial"));
}

}  // namespace
