// Listing, ids and deletion through the commands, as the front end calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "modules/library/screenshot/paths.hpp"
#include "modules/library/screenshot/store.hpp"
#include "library/screenshot/fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace store = screenshot::store;
using ::testing::ElementsAre;

namespace {

std::vector<uint32_t> ids_of(const Json& items) {
  std::vector<uint32_t> out;
  for (const auto& i : items) out.push_back(i["id"].get<uint32_t>());
  return out;
}

}  // namespace

TEST_F(ScreenshotTest, ListWithoutAnActivePromptOrFolderIsEmpty) {
  EXPECT_EQ(ok("screenshot_list"), Json::array());
  EXPECT_EQ(ok("screenshot_list", {{"source", "draft"}}), Json::array());
  make_prompt("p1");
  fs::remove_all(root_ / "prompts" / "p1" / "screenshots");
  EXPECT_EQ(ok("screenshot_list"), Json::array());
}

TEST_F(ScreenshotTest, ListSortsNumericallyMakesMissingThumbsAndKeepsNamesAsFound) {
  const fs::path dir = make_prompt("p1");
  for (uint32_t id : {2u, 10u, 1u}) write(screenshot::paths::original_path(dir, id), webp_of(pattern(100, 50, uint8_t(id))));
  write(dir / "screenshot-007.webp", webp_of(pattern(3000, 1000)));
  write(dir / "screenshot-3.webp", "not an image");
  write(dir / "screenshot-12-thumb.webp", "x");
  write(dir / "screenshot-12-annotated.webp", "x");
  write(dir / "notes.txt", "x");

  Json items = ok("screenshot_list");
  EXPECT_THAT(ids_of(items), ElementsAre(1, 2, 3, 7, 10));
  // Keys and their order are fixed.
  std::vector<std::string> keys;
  for (auto& [k, v] : items[0].items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("id", "path", "thumb_path", "created_at", "width", "height"));

  EXPECT_EQ(items[0]["width"], 100);
  EXPECT_EQ(items[0]["height"], 50);
  EXPECT_EQ(items[3]["path"], (dir / "screenshot-007.webp").string());
  EXPECT_EQ(items[3]["thumb_path"], (dir / "screenshot-7-thumb.webp").string());
  EXPECT_EQ(items[3]["width"], 3000);
  // The undecodable original is listed at 0 × 0 with a thumb path that does not exist.
  EXPECT_EQ(items[2]["width"], 0);
  EXPECT_FALSE(fs::exists(dir / "screenshot-3-thumb.webp"));
  // Made thumbnails have the fitted size; no ".partial" is left.
  auto thumb = image::decode_file(dir / "screenshot-7-thumb.webp");
  ASSERT_TRUE(thumb);
  EXPECT_EQ((image::Size{thumb->width, thumb->height}), (image::Size{256, 85}));
  for (const auto& n : names(dir)) EXPECT_FALSE(n.ends_with(".partial")) << n;

  // With the thumbnails in place the size comes from the header only.
  Json again = ok("screenshot_list");
  EXPECT_EQ(again[0]["width"], 100);
  EXPECT_EQ(again[3]["height"], 1000);
}

TEST_F(ScreenshotTest, NextIdIsAboveTheLargestOriginalOnly) {
  const fs::path dir = make_prompt("p1");
  EXPECT_EQ(store::next_id(dir), 1u);
  write(dir / "screenshot-3.webp", "x");
  write(dir / "screenshot-10.webp", "x");
  write(dir / "screenshot-12-thumb.webp", "x");
  write(dir / "screenshot-13-annotated.webp", "x");
  write(dir / "screenshot-14.webp.partial", "x");
  EXPECT_EQ(store::next_id(dir), 11u);
  EXPECT_FALSE(store::next_id(dir / "missing"));
  EXPECT_EQ(store::next_id(dir / "missing").error().rfind("read_dir: ", 0), 0u);
}

TEST_F(ScreenshotTest, ReservationsAreSkippedUntilReleased) {
  const fs::path dir = make_prompt("p1");
  write(dir / "screenshot-4.webp", "x");
  auto a = store::reserve_id(dir);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id(), 5u);
  {
    auto b = store::reserve_id(dir / "." );  // the same folder, spelt differently
    ASSERT_TRUE(b);
    EXPECT_EQ(b->id(), 6u);
  }
  auto c = store::reserve_id(dir);
  EXPECT_EQ(c->id(), 6u);  // 6 came back when its holder gave up
  a->release();
  c->release();
  EXPECT_EQ(store::reserve_id(dir)->id(), 5u);
}

TEST_F(ScreenshotTest, DeleteRemovesEveryFileOfTheIdAndAnnouncesItPerSource) {
  const fs::path dir = make_prompt("p1");
  for (auto* n : {"screenshot-2.webp", "screenshot-2-thumb.webp", "screenshot-2-annotated.webp",
                  "screenshot-2-annotations.json", "screenshot-3.webp"})
    write(dir / n, "x");
  EXPECT_EQ(ok("screenshot_delete", {{"id", 2}}), nullptr);
  EXPECT_THAT(names(dir), ElementsAre("screenshot-3.webp"));
  ASSERT_EQ(named("screenshot://removed").size(), 1u);
  EXPECT_EQ(named("screenshot://removed")[0].payload, 2);

  // Nothing to delete still succeeds and announces; only "draft" selects the draft.
  write(draft_dir() / "screenshot-9.webp", "x");
  EXPECT_EQ(ok("screenshot_delete", {{"id", 9}, {"source", "Draft"}}), nullptr);
  EXPECT_TRUE(fs::exists(draft_dir() / "screenshot-9.webp"));
  EXPECT_EQ(named("screenshot://removed").size(), 2u);
  EXPECT_EQ(ok("screenshot_delete", {{"id", 9}, {"source", "draft"}}), nullptr);
  EXPECT_FALSE(fs::exists(draft_dir() / "screenshot-9.webp"));
  ASSERT_EQ(named("draft://screenshot-removed").size(), 1u);
  EXPECT_EQ(named("draft://screenshot-removed")[0].payload, 9);

  // A removal that fails stops at once and sends nothing.
  fs::create_directories(dir / "screenshot-3-thumb.webp" / "inside");
  clear_events();
  Json r = call("screenshot_delete", {{"id", 3}});
  ASSERT_TRUE(r.contains("error"));
  EXPECT_EQ(r["error"].get<std::string>().rfind("remove " + (dir / "screenshot-3-thumb.webp").string() + ": ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "screenshot-3.webp"));
  EXPECT_TRUE(named("screenshot://removed").empty());

  // An empty folder where the image belongs is not a screenshot: it stays.
  fs::create_directories(dir / "screenshot-4.webp");
  Json folder = call("screenshot_delete", {{"id", 4}});
  EXPECT_EQ(folder, (Json{{"error", "remove " + (dir / "screenshot-4.webp").string() + ": Is a directory"}}));
  EXPECT_TRUE(fs::is_directory(dir / "screenshot-4.webp"));
  EXPECT_TRUE(named("screenshot://removed").empty());
}

TEST_F(ScreenshotTest, WithoutAnActivePromptOnlyTheDraftAnswers) {
  make_prompt("p1", false);
  EXPECT_EQ(call("screenshot_delete", {{"id", 1}}), (Json{{"error", "no active prompt"}}));
  EXPECT_EQ(call("screenshot_delete", {{"id", 1}, {"source", "drafts"}}), (Json{{"error", "no active prompt"}}));
  EXPECT_EQ(call("screenshot_read_base64", {{"id", 1}}), (Json{{"error", "no active prompt"}}));
  EXPECT_EQ(call("screenshot_export_base64", {{"id", 1}}), (Json{{"error", "no active prompt"}}));
  // A stale pointer is no active prompt either.
  ASSERT_TRUE(prompts::storage::write_active_pointer(app(), std::string("gone")));
  EXPECT_EQ(call("screenshot_delete", {{"id", 1}}), (Json{{"error", "no active prompt"}}));
  EXPECT_EQ(ok("screenshot_delete", {{"id", 1}, {"source", "draft"}}), nullptr);
}
