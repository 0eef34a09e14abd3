// A prompt's body: load, save, clear, compile and appends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "library/draft/draft_support.hpp"
#include "modules/library/prompt/body.hpp"

using namespace korvale;
using testsupport::PromptsApp;
using testsupport::put_screenshot;
using testsupport::slurp;
using testsupport::spit;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

TEST(PromptBody, LoadAndSaveOfStaleIds) {
  PromptsApp p;
  EXPECT_EQ(p.ok("prompt_load"), "");  // nothing active
  EXPECT_EQ(p.ok("prompt_load", {{"promptId", "gone"}}), "");
  EXPECT_EQ(p.call("prompt_save", {{"promptId", "gone"}, {"text", "x"}}),
            Json({{"error", "prompt gone no longer exists"}}));
  EXPECT_EQ(p.call("prompt_save", {{"promptId", ".."}, {"text", "x"}}), Json({{"error", R"(invalid id: "..")"}}));
  EXPECT_FALSE(fs::exists(p.root()));

  p.plant("p", "body");
  EXPECT_EQ(p.ok("prompt_load", {{"promptId", "p"}}), "body");
  const std::string text = "  exact\r\nbytes ";
  EXPECT_EQ(p.ok("prompt_save", {{"promptId", "p"}, {"text", text}}), nullptr);
  EXPECT_EQ(slurp(p.prompt("p") / "prompt.md"), text);
  EXPECT_EQ(p.ok("prompts_get_active"), nullptr);  // saving by id does not activate
  EXPECT_TRUE(p.events().empty());
}

TEST(PromptBody, SaveWithoutAnIdMakesAPromptWhenThereIsNone) {
  PromptsApp p;
  EXPECT_EQ(p.ok("prompt_save", {{"text", "hello"}}), nullptr);
  Json active = p.ok("prompts_get_active");
  ASSERT_TRUE(active.is_string());
  EXPECT_EQ(slurp(p.prompt(active.get<std::string>()) / "prompt.md"), "hello");
  EXPECT_EQ(p.ok("prompt_load"), "hello");
}

TEST(PromptBody, ClearKeepsBodyFileAndTasksAndRemovesScreenshots) {
  PromptsApp p;
  EXPECT_EQ(p.ok("prompt_clear"), nullptr);  // nothing active: nothing happens
  EXPECT_TRUE(p.events().empty());
  p.plant("p", "text", {{"tasks.json", "{\"schema\":1,\"version\":1}"}});
  put_screenshot(p.prompt("p") / "screenshots", 1);
  p.ok("prompts_set_active", {{"id", "p"}});
  p.clear_events();
  EXPECT_EQ(p.ok("prompt_clear"), nullptr);
  EXPECT_EQ(testsupport::tree_of(p.prompt("p")),
            (std::map<std::string, std::string>{{"prompt.md", ""}, {"tasks.json", "{\"schema\":1,\"version\":1}"}}));
  EXPECT_THAT(p.events(), ElementsAre("prompt://cleared \"p\""));

  fs::remove(p.prompt("p") / "prompt.md");  // no body, no screenshots: still reported, nothing created
  EXPECT_EQ(p.ok("prompt_clear"), nullptr);
  EXPECT_FALSE(fs::exists(p.prompt("p") / "prompt.md"));
  EXPECT_EQ(p.events().size(), 2u);
}

TEST(PromptBody, Compile) {
  PromptsApp p;
  const Json empty = Json::parse(R"({"markdown":"","plain":"","referenced_ids":[],"missing_ids":[]})");
  EXPECT_EQ(p.ok("prompt_compile"), empty);
  p.plant("p", " see @screenshot-1 and @screenshot-2 \n");
  put_screenshot(p.prompt("p") / "screenshots", 1);
  p.ok("prompts_set_active", {{"id", "p"}});
  EXPECT_EQ(p.ok("prompt_compile"),
            Json::parse(R"({"markdown":"see @screenshot-1 and @screenshot-2\n\n*(Missing: @screenshot-2 \u2014 file not found on disk.)*","plain":"see @screenshot-1 and @screenshot-2","referenced_ids":[1,2],"missing_ids":[2]})"));
  fs::remove(p.prompt("p") / "prompt.md");
  EXPECT_EQ(p.ok("prompt_compile"), empty);
  spit(p.prompt("p") / "prompt.md", "\xc3");
  EXPECT_EQ(p.call("prompt_compile"), Json({{"error", "read prompt: stream did not contain valid UTF-8"}}));
}

TEST(PromptBody, AppendText) {
  PromptsApp p;
  ASSERT_TRUE(prompt::append_text(p.app(), "no prompt active"));  // nothing happens; the caller uses the draft
  EXPECT_FALSE(fs::exists(p.root()));
  p.plant("p", "");
  fs::remove(p.prompt("p") / "prompt.md");
  p.ok("prompts_set_active", {{"id", "p"}});
  p.clear_events();
  ASSERT_TRUE(prompt::append_text(p.app(), " \n "));
  EXPECT_TRUE(p.events().empty());
  ASSERT_TRUE(prompt::append_text(p.app(), "  first transcript "));
  EXPECT_EQ(slurp(p.prompt("p") / "prompt.md"), "first transcript\n");
  ASSERT_TRUE(prompt::append_text(p.app(), "second"));
  EXPECT_EQ(slurp(p.prompt("p") / "prompt.md"), "first transcript\n\nsecond\n");
  EXPECT_THAT(p.events(), ElementsAre("prompt://changed \"p\"", "prompt://changed \"p\""));
}

TEST(PromptBody, ParallelAppendsKeepEveryPiece) {
  PromptsApp p;
  p.plant("p", "");
  p.ok("prompts_set_active", {{"id", "p"}});
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i)
    writers.emplace_back([&, i] { EXPECT_TRUE(prompt::append_text(p.app(), "piece " + std::to_string(i))); });
  for (auto& t : writers) t.join();
  const std::string text = slurp(p.prompt("p") / "prompt.md");
  for (int i = 0; i < 50; ++i) EXPECT_NE(text.find("piece " + std::to_string(i) + "\n"), std::string::npos) << i;
}

}  // namespace
