// The prompt library through the dispatcher: ids, listing, create, switch,
// delete, duplicate and ensure_active.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/storage.hpp"
#include "library/prompts/prompts_app.hpp"
#include "util/uuid.hpp"

using namespace korvale;
using testsupport::PromptsApp;
using testsupport::set_mtime;
using testsupport::slurp;
using testsupport::spit;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

TEST(PromptIds, UnfitIdsAreRefusedBeforeAnyPathIsFormed) {
  PromptsApp p;
  p.plant("keep", "# Keep\n", {{"tasks.json", "{}"}});
  p.ok("prompts_set_active", {{"id", "keep"}});
  // A decoy the ".." and "x\0" spellings could reach if they were joined.
  spit(p.root() / "x", "decoy");
  const auto before = p.disk();
  p.clear_events();

  const struct {
    std::string id;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {".", R"(".")"},
      {"..", R"("..")"},
      {"a/b", R"("a/b")"},
      {std::string("..\0x", 4), R"("..\0x")"},
      {std::string("x\0", 2), R"("x\0")"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"prompts_set_active", "prompts_delete", "prompts_duplicate"}) {
      EXPECT_EQ(p.call(command, {{"id", c.id}}), Json({{"error", "invalid id: " + c.quoted}}))
          << command << " " << c.quoted;
    }
  }
  EXPECT_TRUE(p.events().empty());
  EXPECT_EQ(p.disk(), before);
}

TEST(PromptList, TitlesPreviewsCountsAndOrder) {
  PromptsApp p;
  p.plant("shopping", "# Shopping list\n\n- milk\n- eggs\n",
          {{"screenshots/screenshot-1.webp", "i"},
           {"screenshots/screenshot-1-thumb.webp", "t"},
           {"screenshots/screenshot-1-annotated.webp", "a"},
           {"screenshots/screenshot-2.webp", "i"},
           {"screenshots/photo.webp", "p"}});
  p.plant("empty", "");
  p.plant("nobody", "");
  fs::remove(p.prompt("nobody") / "prompt.md");
  p.plant("notes", "## Notes\r\n> - item\r\n");
  set_mtime(p.prompt("shopping") / "prompt.md", 3000);
  set_mtime(p.prompt("notes") / "prompt.md", 2000);
  set_mtime(p.prompt("empty") / "prompt.md", 1000);

  Json all = p.ok("prompts_list");
  ASSERT_EQ(all.size(), 4u);
  // A prompt without a body takes its folder's creation time (0 where the
  // file system keeps none), so it sorts by that.
  Json list = Json::array();
  for (const auto& row : all) {
    if (row["id"] == "nobody") {
      EXPECT_EQ(row["updated_at"], row["created_at"]);
      EXPECT_EQ(row["title"], "Untitled");
    } else {
      list.push_back(row);
    }
  }
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "shopping");
  EXPECT_EQ(list[1]["id"], "notes");
  EXPECT_EQ(list[2]["id"], "empty");

  EXPECT_TRUE(list[0].dump().starts_with(R"({"id":"shopping","title":"Shopping list","preview":"milk","updated_at":3000,)"));
  std::vector<std::string> keys;
  for (auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("id", "title", "preview", "updated_at", "created_at", "screenshot_count"));
  EXPECT_EQ(list[0]["screenshot_count"], 2);
  EXPECT_EQ(list[0]["updated_at"], 3000);
  EXPECT_EQ(list[1]["title"], "Notes");
  EXPECT_EQ(list[1]["preview"], "- item");
  EXPECT_EQ(list[2]["title"], "Untitled");
  EXPECT_EQ(list[2]["preview"], "");
  for (const auto& row : all) EXPECT_TRUE(row["created_at"].is_number_unsigned());
}

TEST(PromptList, EqualUpdateTimesKeepNewerFolderFirst) {
  PromptsApp p;
  p.plant("older", "a");
  p.plant("newer", "b");
  set_mtime(p.prompt("older") / "prompt.md", 500);
  set_mtime(p.prompt("newer") / "prompt.md", 500);
  set_mtime(p.prompt("older"), 100);
  set_mtime(p.prompt("newer"), 200);
  Json list = p.ok("prompts_list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "newer");
  EXPECT_EQ(list[1]["id"], "older");
}

TEST(PromptLibrary, CreateTwiceActivatesTheSecond) {
  PromptsApp p;
  Json a = p.ok("prompts_create");
  Json b = p.ok("prompts_create");
  ASSERT_TRUE(util::is_uuid_v4(a["id"].get<std::string>()));
  EXPECT_EQ(a["title"], "Untitled");
  EXPECT_EQ(a["screenshot_count"], 0);
  EXPECT_EQ(p.ok("prompts_get_active"), b["id"]);
  EXPECT_EQ(slurp(p.pointer()), R"({"id":")" + b["id"].get<std::string>() + R"("})");
  EXPECT_THAT(p.events(), ElementsAre("prompt://active-changed " + a["id"].dump(),
                                      "prompt://active-changed " + b["id"].dump()));
  EXPECT_EQ(slurp(p.prompt(a["id"].get<std::string>()) / "prompt.md"), "");
  EXPECT_TRUE(fs::is_directory(p.prompt(a["id"].get<std::string>()) / "screenshots"));
}

TEST(PromptLibrary, SetActiveAndClearActive) {
  PromptsApp p;
  p.plant("one", "x");
  EXPECT_EQ(p.call("prompts_set_active", {{"id", "gone"}}), Json({{"error", "prompt gone not found"}}));
  EXPECT_TRUE(p.events().empty());
  EXPECT_FALSE(fs::exists(p.pointer()));

  EXPECT_EQ(p.ok("prompts_set_active", {{"id", "one"}}), nullptr);
  EXPECT_EQ(p.ok("prompts_set_active", {{"id", "one"}}), nullptr);  // again: written and sent again
  EXPECT_EQ(p.ok("prompts_get_active"), "one");
  EXPECT_EQ(p.ok("prompts_clear_active"), nullptr);
  EXPECT_EQ(p.ok("prompts_clear_active"), nullptr);  // no pointer: still fine
  EXPECT_EQ(p.ok("prompts_get_active"), nullptr);
  EXPECT_THAT(p.events(), ElementsAre("prompt://active-changed \"one\"", "prompt://active-changed \"one\"",
                                      "prompt://active-changed null", "prompt://active-changed null"));
}

TEST(PromptLibrary, GetActiveOnlyReads) {
  PromptsApp p;
  p.plant("one", "x");
  spit(p.pointer(), R"({"id":"gone","extra":1})");
  const auto before = p.disk();
  EXPECT_EQ(p.ok("prompts_get_active"), nullptr);  // stale pointer: none, file kept
  EXPECT_EQ(p.disk(), before);
  EXPECT_TRUE(p.events().empty());
}

TEST(PromptLibrary, DeletingTheActivePromptClearsThePointerFirst) {
  PromptsApp p;
  p.plant("a", "x");
  p.plant("b", "y");
  p.ok("prompts_set_active", {{"id", "a"}});
  p.clear_events();
  EXPECT_EQ(p.ok("prompts_delete", {{"id", "a"}}), nullptr);
  EXPECT_FALSE(fs::exists(p.prompt("a")));
  EXPECT_FALSE(fs::exists(p.pointer()));
  EXPECT_THAT(p.events(), ElementsAre("prompt://active-changed null", "prompt://deleted \"a\""));
  EXPECT_EQ(p.ok("prompts_get_active"), nullptr);
  EXPECT_TRUE(fs::exists(p.prompt("b")));
}

TEST(PromptLibrary, DeletingAnotherOrAMissingPromptKeepsThePointer) {
  PromptsApp p;
  p.plant("a", "x");
  p.plant("b", "y");
  p.ok("prompts_set_active", {{"id", "a"}});
  p.clear_events();
  EXPECT_EQ(p.ok("prompts_delete", {{"id", "b"}}), nullptr);
  EXPECT_EQ(p.ok("prompts_delete", {{"id", "never"}}), nullptr);
  EXPECT_THAT(p.events(), ElementsAre("prompt://deleted \"b\"", "prompt://deleted \"never\""));
  EXPECT_EQ(p.ok("prompts_get_active"), "a");
}

TEST(PromptLibrary, DeleteOfASymlinkedPromptRemovesOnlyTheLink) {
  PromptsApp p;
  const fs::path outside = p.root().parent_path() / "elsewhere";
  spit(outside / "keep.txt", "mine");
  fs::create_directories(p.root() / "prompts");
  fs::create_directory_symlink(outside, p.prompt("link"));
  EXPECT_EQ(p.ok("prompts_delete", {{"id", "link"}}), nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.prompt("link"))));
  EXPECT_EQ(slurp(outside / "keep.txt"), "mine");
}

TEST(PromptLibrary, DuplicateCopiesBodyAndScreenshotsButNotTasksOrLeftovers) {
  PromptsApp p;
  p.plant("src", "# Plan\nbody\n",
          {{"tasks.json", "{\"version\":3}"},
           {"prompt.md.partial", "half"},
           {"screenshots/screenshot-1.webp", "img"},
           {"screenshots/screenshot-1-thumb.webp", "th"},
           {"screenshots/screenshot-2.webp.partial", "half"},
           {"screenshots/tmp-capture-9.png", "tmp"},
           {"notes/deep/file.txt", "deep"}});
  fs::create_directory_symlink(p.root(), p.prompt("src") / "loop");  // a link to a folder: never followed
  spit(p.root() / "target.txt", "linked");
  fs::create_symlink(p.root() / "target.txt", p.prompt("src") / "file-link.txt");
  p.ok("prompts_set_active", {{"id", "src"}});
  p.clear_events();

  Json copy = p.ok("prompts_duplicate", {{"id", "src"}});
  const std::string id = copy["id"].get<std::string>();
  ASSERT_TRUE(util::is_uuid_v4(id));
  EXPECT_EQ(copy["title"], "Plan");
  EXPECT_EQ(copy["screenshot_count"], 1);
  EXPECT_EQ(testsupport::tree_of(p.prompt(id)),
            (std::map<std::string, std::string>{{"file-link.txt", "linked"},
                                                {"notes/", ""},
                                                {"notes/deep/", ""},
                                                {"notes/deep/file.txt", "deep"},
                                                {"prompt.md", "# Plan\nbody\n"},
                                                {"screenshots/", ""},
                                                {"screenshots/screenshot-1-thumb.webp", "th"},
                                                {"screenshots/screenshot-1.webp", "img"}}));
  EXPECT_THAT(p.events(), ElementsAre("prompt://duplicated \"" + id + "\""));
  EXPECT_EQ(p.ok("prompts_get_active"), "src");
}

TEST(PromptLibrary, DuplicateOfAMissingPromptCreatesNothing) {
  PromptsApp p;
  p.plant("a", "x");
  const auto before = p.disk();
  EXPECT_EQ(p.call("prompts_duplicate", {{"id", "X"}}), Json({{"error", "prompt X not found"}}));
  EXPECT_EQ(p.disk(), before);
  EXPECT_TRUE(p.events().empty());
}

TEST(PromptLibrary, FailedCopyRemovesTheHalfMadeCopy) {
  PromptsApp p;
  p.plant("src", "body", {{"screenshots/screenshot-1.webp", "img"}});
  const auto before = p.disk();
  Json r;
  {
    fw::ScopedServices<prompts::crud::Services> fault(p.app(), [](prompts::crud::Services& s) {
      s.copy_file = [real = s.copy_file](const fs::path& f, const fs::path& to) -> Result<void> {
        if (f.filename() == "screenshot-1.webp") return fail("Permission denied");
        return real(f, to);
      };
    });
    r = p.call("prompts_duplicate", {{"id", "src"}});
  }
  EXPECT_EQ(r, Json({{"error", "copy prompt: Permission denied"}}));
  EXPECT_EQ(p.disk(), before);
  auto ev = p.events();
  ASSERT_EQ(ev.size(), 1u);  // the clean-up delete reports the copy's removal
  EXPECT_TRUE(ev[0].starts_with("prompt://deleted "));
}

// ensure_active is a service, not a command: called as other parts do.
TEST(PromptEnsureActive, KeepsAValidPointerPicksTheNewestOrCreates) {
  PromptsApp p;
  auto ensure = [&] { return p.app().runtime().spawn([app = p.app()] { return prompts::crud::ensure_active(app); }).join(); };

  // An empty library: one prompt is made and made active.
  auto made = ensure();
  ASSERT_TRUE(made && *made);
  EXPECT_TRUE(fs::exists(p.prompt(**made) / "prompt.md"));
  EXPECT_EQ(p.ok("prompts_get_active"), **made);
  p.ok("prompts_delete", {{"id", **made}});

  // No pointer and three prompts: the newest folder wins.
  for (auto [id, t] : {std::pair{"p1", 100}, {"p2", 300}, {"p3", 200}}) {
    p.plant(id, id);
    set_mtime(p.prompt(id), t);
  }
  p.clear_events();
  auto picked = ensure();
  ASSERT_TRUE(picked && *picked);
  EXPECT_EQ(**picked, "p2");
  EXPECT_THAT(p.events(), ElementsAre("prompt://active-changed \"p2\""));

  // A valid pointer: left untouched, nothing written or sent.
  p.clear_events();
  const auto before_mtime = fs::last_write_time(p.pointer());
  const auto before = p.disk();
  auto kept = ensure();
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, "p2");
  EXPECT_TRUE(p.events().empty());
  EXPECT_EQ(p.disk(), before);
  EXPECT_EQ(fs::last_write_time(p.pointer()), before_mtime);
}

}  // namespace
