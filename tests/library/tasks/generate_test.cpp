// To-do generation with a fake model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "modules/library/prompts/tasks_generate.hpp"
#include "library/prompts/prompts_app.hpp"

using namespace korvale;
using namespace korvale::prompts;
using task_generate::Item;
using testsupport::PromptsApp;
using testsupport::slurp;
using testsupport::spit;

namespace {

TEST(TasksGenerateParse, LinesTable) {
  const struct {
    std::string line;
    std::string text;
    std::vector<std::uint32_t> shots;
  } cases[] = {
      {"- Fix the header @screenshot-3 @screenshot-5", "Fix the header", {3, 5}},
      {"Fix @screenshot-3 in the header", "Fix @screenshot-3 in the header", {}},
      {"Fix the header @screenshot-3 @screenshot-3", "Fix the header", {3}},
      {"Fix @screenshot-3 x @screenshot-3", "Fix @screenshot-3 x", {3}},
      {"Fix the header @screenshot-99999999999", "Fix the header @screenshot-99999999999", {}},
      {"12. Fix the header", "Fix the header", {}},
      {"123. Fix the header", "123. Fix the header", {}},
      {"* - Fix the header", "- Fix the header", {}},
      {"### Header", "### Header", {}},
      {"- [ ] Fix the header", "[ ] Fix the header", {}},
      {"## Notes", "Notes", {}},
      {"-", "-", {}},
      {"1.", "1.", {}},
      {". x", "x", {}},
      {"a1. x", "a1. x", {}},
      {"x @screenshot-2 @screenshot-3 @screenshot-2", "x", {2, 3, 2}},
      {"x @screenshot- +7 ", "x", {7}},
      {"1) Fix", "1) Fix", {}},
  };
  for (const auto& c : cases)
    EXPECT_THAT(task_generate::parse(c.line), ::testing::ElementsAre(Item{c.text, c.shots})) << c.line;

  EXPECT_THAT(task_generate::parse("1. First\r\n2. Second\r\n"),
              ::testing::ElementsAre(Item{"First", {}}, Item{"Second", {}}));
  EXPECT_TRUE(task_generate::parse("\n  \n\t\n- @screenshot-4\n").empty());
  EXPECT_EQ(task_generate::parse("same\nsame").size(), 2u);
}

TEST(TasksGenerateParse, SystemPromptIsBuiltIn) {
  EXPECT_EQ(task_generate::SYSTEM_PROMPT.size(), 984u);
  EXPECT_EQ(std::count(task_generate::SYSTEM_PROMPT.begin(), task_generate::SYSTEM_PROMPT.end(), '\n'), 13);
  EXPECT_TRUE(task_generate::SYSTEM_PROMPT.starts_with("You turn a developer's dictated notes"));
  EXPECT_TRUE(task_generate::SYSTEM_PROMPT.ends_with("Output only the lines."));
}

// A fake model that records its calls and answers a fixed text, in place of
// the app's own for as long as it lives.
struct FakeModel {
  std::atomic<int> calls{0};
  std::string seen_system, seen_text;
  Result<std::string> answer;
  fw::ScopedServices<task_generate::Services> guard;
  FakeModel(const fw::AppHandle& app, Result<std::string> a)
      : answer(std::move(a)), guard(app, [this](task_generate::Services& s) {
          s.transform = [this](const fw::AppHandle&, const settings::types::LlmConfig&, std::string_view system,
                               std::string_view text, const std::optional<std::string>&) -> Result<std::string> {
            ++calls;
            seen_system = system;
            seen_text = text;
            return answer;
          };
        }) {}
};

TEST(TasksGenerate, EmptyPromptsMakeNoCall) {
  PromptsApp p;
  FakeModel model(p.app(), std::string("- a"));
  p.plant("blank", " \n\t");
  p.plant("missing", "");
  std::filesystem::remove(p.prompt("missing") / "prompt.md");
  for (const char* id : {"blank", "missing"})
    EXPECT_EQ(p.call("tasks_generate", {{"promptId", id}}),
              Json({{"error", "This prompt is empty \u2014 dictate something first."}}));
  EXPECT_EQ(p.call("tasks_generate"), Json({{"error", "no active prompt"}}));
  EXPECT_EQ(model.calls.load(), 0);
  EXPECT_TRUE(p.events().empty());
}

TEST(TasksGenerate, AnswersWithoutItemsOrModelErrorsWriteNothing) {
  PromptsApp p;
  p.plant("p", "notes", {{"tasks.json", R"({"schema":1,"version":2})"}});
  {
    FakeModel model(p.app(), std::string("\n  \n- @screenshot-4\n"));
    EXPECT_EQ(p.call("tasks_generate", {{"promptId", "p"}}),
              Json({{"error", "Nothing came back that looked like a to-do. Try again."}}));
  }
  {
    FakeModel model(p.app(), fail("provider said no"));
    EXPECT_EQ(p.call("tasks_generate", {{"promptId", "p"}}), Json({{"error", "provider said no"}}));
  }
  // The default reaches the language-model dispatch: no local model installed
  // and nobody signed in, so its error comes back unchanged.
  EXPECT_EQ(p.call("tasks_generate", {{"promptId", "p"}}),
            Json({{"error", "Local model not installed — download one in Settings → AI."}}));
  EXPECT_EQ(slurp(p.prompt("p") / "tasks.json"), R"({"schema":1,"version":2})");
  EXPECT_TRUE(p.events().empty());
}

TEST(TasksGenerate, AppendsProposedTodosToTheActivePrompt) {
  PromptsApp p;
  const std::string body = "  um, the header @screenshot-3 is broken\n";
  p.plant("p", body);
  p.ok("prompts_set_active", {{"id", "p"}});
  p.ok("tasks_add", {{"items", {{{"text", "one"}}, {{"text", "two"}}, {{"text", "three"}}}}});
  p.clear_events();

  FakeModel model(p.app(), std::string("1. Fix the header @screenshot-3\n\n- Check the footer\n"));
  Json view = p.ok("tasks_generate");
  EXPECT_EQ(model.seen_system, task_generate::SYSTEM_PROMPT);
  EXPECT_EQ(model.seen_text, body);  // as read, not trimmed
  EXPECT_EQ(view["version"], 2);
  ASSERT_EQ(view["tasks"].size(), 5u);
  const Json& a = view["tasks"][3];
  EXPECT_EQ(a["id"], "t4");
  EXPECT_EQ(a["text"], "Fix the header");
  EXPECT_EQ(a["screenshots"], Json::array({3}));
  EXPECT_EQ(a["status"], "todo");
  EXPECT_EQ(a["review"], "proposed");
  EXPECT_EQ(a["source"], "");
  EXPECT_EQ(view["tasks"][4]["id"], "t5");
  EXPECT_EQ(a["created_at"], view["tasks"][4]["created_at"]);
  EXPECT_EQ(view["activity"][0]["what"], "made 2 to-dos from this prompt");
  EXPECT_EQ(view["activity"][0]["who"], "you");
  EXPECT_EQ(view["activity"][0]["task_id"], "");
  EXPECT_EQ(view["activity"].size(), 4u);  // three "added" entries and this one
  EXPECT_EQ(p.events(), std::vector<std::string>{"tasks://changed \"p\""});
}

// The model call runs without the list's lock: a save made meanwhile survives.
TEST(TasksGenerate, EditsMadeDuringTheModelCallSurvive) {
  PromptsApp p;
  p.plant("p", "notes");
  fw::ScopedServices<task_generate::Services> model(p.app(), [&](task_generate::Services& s) {
    s.transform = [&](const fw::AppHandle&, const settings::types::LlmConfig&, std::string_view, std::string_view,
                      const std::optional<std::string>&) -> Result<std::string> {
      Json added = p.ok("tasks_add", {{"promptId", "p"}, {"items", {{{"text", "meanwhile"}}}}});
      EXPECT_EQ(added["version"], 1);
      return std::string("from the model");
    };
  });
  Json view = p.ok("tasks_generate", {{"promptId", "p"}});
  ASSERT_EQ(view["tasks"].size(), 2u);
  EXPECT_EQ(view["tasks"][0]["text"], "meanwhile");
  EXPECT_EQ(view["tasks"][1]["text"], "from the model");
  EXPECT_EQ(view["version"], 2);
}

}  // namespace
