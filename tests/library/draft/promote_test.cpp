// Promoting the draft into a new, active prompt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "library/draft/draft_support.hpp"
#include "modules/library/draft/draft.hpp"
#include "modules/library/prompts/crud.hpp"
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

TEST(PromoteDraft, TextAndScreenshotsBecomeTheNewActivePrompt) {
  PromptsApp p;
  const fs::path shots = draft_dir(p) / "screenshots";
  put_screenshot(shots, 1);
  put_screenshot(shots, 3);
  spit(shots / "screenshot-1-thumb.webp", "thumb");
  spit(shots / "screenshot-3-annotated.webp", "drawn");
  spit(shots / "screenshot-3-annotations.json", "{\"a\":1}");
  spit(shots / "screenshot-4.webp.partial", "half");
  const std::string text = "  # Title\nsee @screenshot-1, @screenshot-3 and @screenshot-9";
  spit(draft_dir(p) / "draft.md", text);
  Json draft_compiled = p.ok("draft_compile");
  p.plant("older", "x");
  p.ok("prompts_set_active", {{"id", "older"}});
  p.clear_events();

  Json summary = p.ok("prompts_promote_draft");
  const std::string id = summary["id"];
  EXPECT_EQ(summary["title"], "Title");
  EXPECT_EQ(summary["screenshot_count"], 2);
  EXPECT_EQ(slurp(p.prompt(id) / "prompt.md"), text);
  auto copied = testsupport::tree_of(p.prompt(id) / "screenshots");
  EXPECT_EQ(copied.count("screenshot-4.webp.partial"), 0u);
  EXPECT_EQ(copied["screenshot-3-annotations.json"], "{\"a\":1}");
  EXPECT_EQ(copied["screenshot-1-thumb.webp"], "thumb");
  EXPECT_EQ(copied.size(), 5u);
  EXPECT_FALSE(fs::exists(draft_dir(p)));
  EXPECT_THAT(p.events(), ElementsAre("draft://cleared null", "draft://text-changed \"\"",
                                      "prompt://active-changed \"" + id + "\""));
  EXPECT_EQ(p.ok("prompts_get_active"), id);
  Json prompt_compiled = p.ok("prompt_compile");
  EXPECT_EQ(prompt_compiled["referenced_ids"], draft_compiled["referenced_ids"]);
  EXPECT_EQ(prompt_compiled["missing_ids"], draft_compiled["missing_ids"]);
  EXPECT_EQ(p.ok("draft_load"), Json::parse(R"({"text":"","screenshots":[]})"));
  fs::create_directories(draft_dir(p) / "screenshots");
  EXPECT_EQ(*screenshot::store::next_id(draft_dir(p) / "screenshots"), 1u);
}

TEST(PromoteDraft, OnlyScreenshotsGiveAnEmptyBody) {
  PromptsApp p;
  put_screenshot(draft_dir(p) / "screenshots", 2);
  spit(draft_dir(p) / "draft.md", " \n ");
  Json summary = p.ok("prompts_promote_draft");
  EXPECT_EQ(slurp(p.prompt(summary["id"].get<std::string>()) / "prompt.md"), " \n ");
}

TEST(PromoteDraft, EmptyDraftsAreRefused) {
  PromptsApp p;
  EXPECT_EQ(p.call("prompts_promote_draft"), Json({{"error", "Draft is empty"}}));
  spit(draft_dir(p) / "screenshots" / "screenshot-1-thumb.webp", "t");
  spit(draft_dir(p) / "screenshots" / "screenshot-1-annotated.webp", "a");
  spit(draft_dir(p) / "draft.md", "\u00a0\n");
  const auto before = p.disk();
  EXPECT_EQ(p.call("prompts_promote_draft"), Json({{"error", "Draft is empty"}}));
  spit(draft_dir(p) / "draft.md", "bad \xff");
  EXPECT_EQ(p.call("prompts_promote_draft"), Json({{"error", "read draft: stream did not contain valid UTF-8"}}));
  spit(draft_dir(p) / "draft.md", "\u00a0\n");
  EXPECT_EQ(p.disk(), before);
  EXPECT_TRUE(p.events().empty());
}

TEST(PromoteDraft, AFailedCopyLeavesNoPromptAndTheDraftAsItWas) {
  PromptsApp p;
  put_screenshot(draft_dir(p) / "screenshots", 1);
  put_screenshot(draft_dir(p) / "screenshots", 2);
  spit(draft_dir(p) / "draft.md", "text @screenshot-1");
  fs::create_directories(p.root() / "prompts");  // the library's folder may stay; no prompt in it
  const auto before = p.disk();
  Json r;
  {
    fw::ScopedServices<prompts::crud::Services> fault(p.app(), [](prompts::crud::Services& s) {
      s.copy_file = [real = s.copy_file](const fs::path& f, const fs::path& to) -> Result<void> {
        if (f.filename() == "screenshot-2.webp") return fail("Input/output error");
        return real(f, to);
      };
    });
    r = p.call("prompts_promote_draft");
  }
  EXPECT_EQ(r, Json({{"error", "copy screenshots: Input/output error"}}));
  EXPECT_EQ(p.disk(), before);
  auto ev = p.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].starts_with("prompt://deleted ")) << ev[0];
  EXPECT_EQ(p.ok("prompts_get_active"), nullptr);
}

// Appends racing a promotion: each piece ends up in the new prompt or in the
// new draft, and every piece sent after the promotion took the draft lands in
// the new draft.
TEST(PromoteDraft, AppendsRacingAPromotionLoseNothing) {
  PromptsApp p;
  put_screenshot(draft_dir(p) / "screenshots", 1);
  ASSERT_TRUE(draft::append_text(p.app(), "before"));

  std::vector<std::thread> racers;
  std::atomic<bool> started{false};
  // Called while the promotion copies, that is while it holds the draft.
  std::optional<fw::ScopedServices<prompts::crud::Services>> slow_copy;
  slow_copy.emplace(p.app(), [&](prompts::crud::Services& s) {
    s.copy_file = [&, real = s.copy_file](const fs::path& f, const fs::path& to) -> Result<void> {
      if (!started.exchange(true))
        for (int i = 0; i < 10; ++i)
          racers.emplace_back([&, i] { EXPECT_TRUE(draft::append_text(p.app(), "late " + std::to_string(i))); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return real(f, to);
    };
  });
  std::vector<std::thread> early;
  for (int i = 0; i < 10; ++i)
    early.emplace_back([&, i] { EXPECT_TRUE(draft::append_text(p.app(), "any " + std::to_string(i))); });
  Json summary = p.ok("prompts_promote_draft");
  slow_copy.reset();
  for (auto& t : early) t.join();
  for (auto& t : racers) t.join();

  const std::string body = slurp(p.prompt(summary["id"].get<std::string>()) / "prompt.md");
  const std::string fresh = slurp(draft_dir(p) / "draft.md");
  EXPECT_NE(body.find("before\n"), std::string::npos);
  for (int i = 0; i < 10; ++i) {
    const std::string any = "any " + std::to_string(i) + "\n", late = "late " + std::to_string(i) + "\n";
    EXPECT_NE((body.find(any) != std::string::npos) + (fresh.find(any) != std::string::npos), 0) << any;
    EXPECT_EQ(body.find(any) != std::string::npos && fresh.find(any) != std::string::npos, false) << any;
    EXPECT_NE(fresh.find(late), std::string::npos) << late;
    EXPECT_EQ(body.find(late), std::string::npos) << late;
  }
}

}  // namespace
