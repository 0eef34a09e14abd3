// The draft scratchpad: its commands, appends and their serialisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "library/draft/draft_support.hpp"
#include "modules/library/draft/draft.hpp"
#include "modules/library/screenshot/store.hpp"

using namespace korvale;
using testsupport::PromptsApp;
using testsupport::put_screenshot;
using testsupport::slurp;
using testsupport::spit;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

fs::path draft_dir(PromptsApp& p) { return p.root() / "draft"; }

TEST(DraftCommands, LoadOfAnAbsentDraft) {
  PromptsApp p;
  EXPECT_EQ(p.ok("draft_load"), Json::parse(R"({"text":"","screenshots":[]})"));
  EXPECT_EQ(p.ok("draft_compile"), Json::parse(R"({"markdown":"","plain":"","referenced_ids":[],"missing_ids":[]})"));
  EXPECT_FALSE(fs::exists(draft_dir(p)));
}

TEST(DraftCommands, SaveIsByteExactAndLoadListsScreenshots) {
  PromptsApp p;
  const std::string text = "  keep\r\nall of it \u00a0";
  EXPECT_EQ(p.ok("draft_save", {{"text", text}}), nullptr);
  EXPECT_EQ(slurp(draft_dir(p) / "draft.md"), text);
  put_screenshot(draft_dir(p) / "screenshots", 2);
  Json snap = p.ok("draft_load");
  EXPECT_EQ(snap["text"], text);
  ASSERT_EQ(snap["screenshots"].size(), 1u);
  EXPECT_EQ(snap["screenshots"][0]["id"], 2);
  EXPECT_EQ(p.ok("draft_save", {{"text", ""}}), nullptr);
  EXPECT_EQ(slurp(draft_dir(p) / "draft.md"), "");
  EXPECT_THAT(p.events(), ElementsAre("draft://text-changed " + Json(text).dump(), "draft://text-changed \"\""));
}

TEST(DraftCommands, AppendsJoinAndBlankOnesDoNothing) {
  PromptsApp p;
  ASSERT_TRUE(draft::append_text(p.app(), " \n\t\u00a0"));
  EXPECT_FALSE(fs::exists(draft_dir(p)));
  EXPECT_TRUE(p.events().empty());

  ASSERT_TRUE(draft::append_text(p.app(), "  first  "));
  EXPECT_EQ(slurp(draft_dir(p) / "draft.md"), "first\n");
  ASSERT_TRUE(draft::append_text(p.app(), "@screenshot-1"));
  ASSERT_TRUE(draft::append_text(p.app(), "@screenshot-2"));
  EXPECT_EQ(slurp(draft_dir(p) / "draft.md"), "first\n\n@screenshot-1 @screenshot-2\n");
  EXPECT_THAT(p.events(), ElementsAre("draft://text-changed \"first\\n\"",
                                      "draft://text-changed \"first\\n\\n@screenshot-1\\n\"",
                                      "draft://text-changed \"first\\n\\n@screenshot-1 @screenshot-2\\n\""));
}

TEST(DraftCommands, ClearEmitsInOrderAndNumberingRestarts) {
  PromptsApp p;
  EXPECT_EQ(p.ok("draft_clear"), nullptr);  // an absent draft still reports
  ASSERT_TRUE(draft::append_text(p.app(), "x"));
  put_screenshot(draft_dir(p) / "screenshots", 5);
  p.clear_events();
  EXPECT_EQ(p.ok("draft_clear"), nullptr);
  EXPECT_FALSE(fs::exists(draft_dir(p)));
  EXPECT_THAT(p.events(), ElementsAre("draft://cleared null", "draft://text-changed \"\""));
  fs::create_directories(draft_dir(p) / "screenshots");
  EXPECT_EQ(*screenshot::store::next_id(draft_dir(p) / "screenshots"), 1u);
}

TEST(DraftCommands, DeleteScreenshotKeepsTheTokenAndCompileMissesIt) {
  PromptsApp p;
  const fs::path shots = draft_dir(p) / "screenshots";
  put_screenshot(shots, 1);
  spit(shots / "screenshot-1-thumb.webp", "t");
  spit(shots / "screenshot-1-annotated.webp", "a");
  spit(shots / "screenshot-1-annotations.json", "{}");
  put_screenshot(shots, 2);
  ASSERT_TRUE(draft::append_text(p.app(), "see @screenshot-1 and @screenshot-2"));
  p.clear_events();
  EXPECT_EQ(p.ok("draft_delete_screenshot", {{"id", 1}}), nullptr);
  EXPECT_EQ(p.ok("draft_delete_screenshot", {{"id", 77}}), nullptr);  // nothing there: still reported
  EXPECT_THAT(p.events(), ElementsAre("draft://screenshot-removed 1", "draft://screenshot-removed 77"));
  EXPECT_EQ(testsupport::tree_of(shots).count("screenshot-1.webp"), 0u);
  EXPECT_EQ(testsupport::tree_of(shots).size(), 1u);  // only screenshot-2.webp
  Json c = p.ok("draft_compile");
  EXPECT_EQ(c["referenced_ids"], Json::array({1, 2}));
  EXPECT_EQ(c["missing_ids"], Json::array({1}));
  EXPECT_EQ(slurp(draft_dir(p) / "draft.md"), "see @screenshot-1 and @screenshot-2\n");

  // Folders in the files' places are not screenshots: they stay, and the
  // reply names the first.
  for (const char* name : {"screenshot-3.webp", "screenshot-3-annotations.json"}) fs::create_directories(shots / name);
  p.clear_events();
  EXPECT_EQ(p.call("draft_delete_screenshot", {{"id", 3}}),
            Json({{"error", "remove \"" + (shots / "screenshot-3.webp").string() + "\": Is a directory"}}));
  EXPECT_TRUE(fs::is_directory(shots / "screenshot-3.webp"));
  EXPECT_TRUE(p.events().empty());
}

TEST(DraftCommands, UnreadableDraftTextIsAnError) {
  PromptsApp p;
  spit(draft_dir(p) / "draft.md", "bad \xff bytes");
  EXPECT_EQ(p.call("draft_load"), Json({{"error", "read draft: stream did not contain valid UTF-8"}}));
  EXPECT_EQ(draft::append_text(p.app(), "x").error(), "read draft: stream did not contain valid UTF-8");
  EXPECT_EQ(slurp(draft_dir(p) / "draft.md"), "bad \xff bytes");
}

TEST(DraftConcurrency, ParallelAppendsKeepEveryPiece) {
  PromptsApp p;
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i)
    writers.emplace_back([&, i] { EXPECT_TRUE(draft::append_text(p.app(), "piece " + std::to_string(i))); });
  for (auto& t : writers) t.join();
  const std::string text = slurp(draft_dir(p) / "draft.md");
  for (int i = 0; i < 50; ++i) EXPECT_NE(text.find("piece " + std::to_string(i) + "\n"), std::string::npos) << i;
  auto events = p.events();
  ASSERT_EQ(events.size(), 50u);
  // Events follow the writes: the last one carries the text on disk.
  EXPECT_EQ(events.back(), "draft://text-changed " + Json(text).dump());
}

}  // namespace
