// Content places, the prompt listing and the active prompt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/library/prompts/storage.hpp"
#include "library/prompts/prompts_app.hpp"

using namespace korvale;
using testsupport::PromptsApp;
using testsupport::set_mtime;
using testsupport::slurp;
using testsupport::spit;
using ::testing::ElementsAre;
namespace fs = std::filesystem;
namespace storage = prompts::storage;

namespace {

TEST(PromptPlaces, PathsAreComputedWithoutTouchingTheDisk) {
  PromptsApp p;
  EXPECT_EQ(*storage::prompt_md_path(p.app(), "a"), p.root() / "prompts" / "a" / "prompt.md");
  EXPECT_EQ(*storage::screenshots_dir(p.app(), "a"), p.root() / "prompts" / "a" / "screenshots");
  EXPECT_EQ(*draft::md_path(p.app()), p.root() / "draft" / "draft.md");
  EXPECT_EQ(*draft::screenshots_dir(p.app()), p.root() / "draft" / "screenshots");
  EXPECT_EQ(storage::prompt_md_path(p.app(), "a/b").error(), R"(invalid id: "a/b")");
  EXPECT_EQ(storage::screenshots_dir(p.app(), "..").error(), R"(invalid id: "..")");
  EXPECT_FALSE(fs::exists(p.root()));
}

TEST(PromptPlaces, CreatePromptDirOnAFreshMachine) {
  PromptsApp p;
  ASSERT_TRUE(storage::create_prompt_dir(p.app(), "fresh"));
  EXPECT_EQ(testsupport::tree_of(p.prompt("fresh")),
            (std::map<std::string, std::string>{{"prompt.md", ""}, {"screenshots/", ""}}));
  EXPECT_TRUE(p.events().empty());
  EXPECT_FALSE(fs::exists(p.pointer()));
}

TEST(PromptPlaces, ListingKeepsOnlyPromptFoldersNewestFirst) {
  PromptsApp p;
  EXPECT_TRUE(storage::list_prompt_ids(p.app())->empty());  // no prompts folder yet
  p.plant("old", "");
  p.plant("new", "");
  fs::create_directories(p.root() / "prompts" / "half.tmp");
  fs::create_directories(p.root() / "prompts" / ".hidden");
  spit(p.root() / "prompts" / "file.txt", "x");
  fs::create_directory_symlink(p.prompt("old"), p.root() / "prompts" / "alias");
  set_mtime(p.prompt("old"), 100);
  set_mtime(p.prompt("new"), 200);
  set_mtime(p.root() / "prompts" / "alias", 150);  // the link's own time counts
  EXPECT_THAT(*storage::list_prompt_ids(p.app()), ElementsAre("new", "alias", "old"));
}

TEST(PromptPlaces, EqualTimesKeepListingOrder) {
  PromptsApp p;
  for (const char* id : {"a", "b", "c", "d"}) {
    p.plant(id, "");
    set_mtime(p.prompt(id), 42);
  }
  std::vector<std::string> listed;
  for (auto& e : fs::directory_iterator(p.root() / "prompts")) listed.push_back(e.path().filename().string());
  EXPECT_EQ(*storage::list_prompt_ids(p.app()), listed);
}

TEST(PromptPointer, ReadRulesAndStalePointers) {
  PromptsApp p;
  p.plant("real", "");
  const struct {
    const char* file;
    std::optional<std::string> active;
  } cases[] = {
      {"{}", std::nullopt},
      {"{\"id\":", std::nullopt},
      {"", std::nullopt},
      {R"({"id":"real","extra":[1]})", "real"},
      {R"(["real"])", "real"},
      {R"({"id":"real","id":"real"})", std::nullopt},
      {R"({"id":5})", std::nullopt},
      {R"({"id":"gone"})", std::nullopt},
  };
  for (const auto& c : cases) {
    spit(p.pointer(), c.file);
    auto got = storage::active_prompt_id(p.app());
    ASSERT_TRUE(got) << c.file;
    EXPECT_EQ(*got, c.active) << c.file;
    EXPECT_EQ(slurp(p.pointer()), c.file);  // never rewritten by a read
  }
}

TEST(PromptPointer, SetActiveOfAMissingFolderChangesNothing) {
  PromptsApp p;
  p.plant("a", "");
  ASSERT_TRUE(storage::set_active_prompt_id(p.app(), "a"));
  p.clear_events();
  EXPECT_EQ(storage::set_active_prompt_id(p.app(), "b").error(), "prompt b not found");
  EXPECT_EQ(slurp(p.pointer()), R"({"id":"a"})");
  EXPECT_TRUE(p.events().empty());
}

}  // namespace
