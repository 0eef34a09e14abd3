// Import of pasted and dropped images, and the two base64 readers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "modules/library/screenshot/import.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "modules/library/screenshot/store.hpp"
#include "library/screenshot/fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace store = screenshot::store;
namespace paths = screenshot::paths;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

platform::Image decoded(const fs::path& p) {
  auto img = image::decode_file(p);
  EXPECT_TRUE(img) << p << ": " << (img ? "" : img.error());
  return img ? *img : platform::Image{};
}

}  // namespace

TEST_F(ScreenshotTest, ImportedImagesContinueFromTheLargestIdAsLosslessWebp) {
  const fs::path dir = make_prompt("p1");
  write(dir / "screenshot-3.webp", webp_of(pattern(4, 4)));
  write(dir / "screenshot-5.webp", webp_of(pattern(4, 4)));
  const auto png_src = pattern(100, 50, 1);
  const std::string jpeg = jpeg_of(1000, 3000);
  const auto webp_src = pattern(30, 20, 2);

  Json ids = ok("screenshot_import_bytes",
                {{"items", Json::array({Json{{"b64", "data:image/png;base64," + util::base64_encode(png_of(png_src))},
                                             {"mime", "image/jpeg"}},
                                        b64_item(jpeg), Json::array({util::base64_encode(webp_of(webp_src)), nullptr}),
                                        Json{{"b64", util::base64_encode(png_of(png_src))}, {"extra", 1}}})}});
  EXPECT_EQ(ids, Json::array({6, 7, 8, 9}));

  // Originals are lossless: the decoded pixels are the source's.
  EXPECT_EQ(decoded(dir / "screenshot-6.webp"), png_src);
  EXPECT_EQ(decoded(dir / "screenshot-8.webp"), webp_src);
  EXPECT_EQ(decoded(dir / "screenshot-9.webp"), png_src);
  EXPECT_EQ(decoded(dir / "screenshot-7.webp"), *image::decode(jpeg, image::Format::Jpeg));
  // Thumbnails fit 256 × 256.
  auto thumb6 = decoded(dir / "screenshot-6-thumb.webp");
  EXPECT_EQ((image::Size{thumb6.width, thumb6.height}), (image::Size{256, 128}));
  auto thumb7 = decoded(dir / "screenshot-7-thumb.webp");
  EXPECT_EQ((image::Size{thumb7.width, thumb7.height}), (image::Size{85, 256}));

  // One event per image with the whole item (the full image's size).
  auto events = named("screenshot://imported");
  ASSERT_EQ(events.size(), 4u);
  const Json& e = events[0].payload;
  EXPECT_EQ(e["id"], 6);
  EXPECT_EQ(e["path"], (dir / "screenshot-6.webp").string());
  EXPECT_EQ(e["thumb_path"], (dir / "screenshot-6-thumb.webp").string());
  EXPECT_EQ(e["width"], 100);
  EXPECT_EQ(e["height"], 50);
  EXPECT_NEAR(e["created_at"].get<double>(), double(store::now_secs()), 60);
  EXPECT_EQ(events[1].payload["width"], 1000);
  EXPECT_TRUE(named("draft://screenshot-added").empty());
}

TEST_F(ScreenshotTest, OneBadItemPerBatchIsSkippedWithItsLineAndNothingOnDisk) {
  const fs::path dir = make_prompt("p1");
  const std::string good = util::base64_encode(png_of(pattern(20, 10)));
  const std::string unpadded = util::base64_encode(png_of(pattern(20, 11)));
  ASSERT_TRUE(unpadded.ends_with("="));
  std::string wrapped = good;
  wrapped.insert(76, "\n");
  const std::string jpeg_named_png = "jpeg-named.png";
  struct Case {
    std::string name;
    Json bad;
    std::string line;
  } cases[] = {
      {"unpadded", Json{{"b64", unpadded.substr(0, unpadded.find('='))}},
       "[korvale import] base64 decode failed: Invalid input length."},
      {"newline", Json{{"b64", wrapped}}, "[korvale import] base64 decode failed: Invalid symbol 10, offset 76."},
      {"gif", b64_item(gif_bytes()), "[korvale import] decode skip: decode bytes: "},
      {"bomb", b64_item(png_declaring(40000, 40000)),
       "[korvale import] decode skip: decode bytes: image too large: 40000x40000 (at most 16383 per side)"},
  };
  uint32_t next = 1;
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    Json ids = ok("screenshot_import_bytes", {{"items", Json::array({Json{{"b64", good}}, c.bad, Json{{"b64", good}}})}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids, Json::array({next, next + 1})) << c.name;
    EXPECT_THAT(err, HasSubstr(c.line)) << c.name;
    next += 2;
  }
  for (const auto& n : names(dir)) EXPECT_FALSE(n.ends_with(".partial")) << n;
  EXPECT_EQ(names(dir).size(), 16u);  // eight originals and their thumbnails

  // Dropped files: capitals accepted, gif skipped silently, a JPEG named .png skipped with its line.
  const fs::path drop = root_.parent_path() / "drop";
  write(drop / "A.PNG", png_of(pattern(8, 8)));
  write(drop / "b.gif", gif_bytes());
  write(drop / jpeg_named_png, jpeg_of(8, 8));
  write(drop / "c.jpeg", jpeg_of(9, 9));
  write(drop / "huge.png", png_declaring(20000, 10));
  ::testing::internal::CaptureStderr();
  Json ids = ok("screenshot_import_files",
                {{"paths", Json::array({(drop / "A.PNG").string(), (drop / "b.gif").string(),
                                        (drop / jpeg_named_png).string(), (drop / "c.jpeg").string(),
                                        (drop / "huge.png").string(), (drop / "missing.webp").string()})}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ids, Json::array({9, 10}));
  EXPECT_THAT(err, HasSubstr("[korvale import] skipping " + (drop / jpeg_named_png).string() + ": decode " +
                             (drop / jpeg_named_png).string() + ": "));
  EXPECT_THAT(err, HasSubstr("[korvale import] skipping " + (drop / "huge.png").string() + ": decode " +
                             (drop / "huge.png").string() + ": image too large: 20000x10 (at most 16383 per side)"));
  EXPECT_THAT(err, HasSubstr("skipping " + (drop / "missing.webp").string()));
  EXPECT_THAT(err, Not(HasSubstr("b.gif")));
  for (const auto& n : names(dir)) EXPECT_FALSE(n.ends_with(".partial")) << n;
}

TEST_F(ScreenshotTest, ImportTargetsFollowTheSource) {
  // Into the draft: its folder is made, its own ids and event.
  EXPECT_EQ(ok("screenshot_import_bytes", {{"items", Json::array()}, {"source", "draft"}}), Json::array());
  EXPECT_TRUE(fs::is_directory(draft_dir()));
  Json ids = ok("screenshot_import_bytes", {{"items", Json::array({b64_item(png_of(pattern(5, 5)))})}, {"source", "draft"}});
  EXPECT_EQ(ids, Json::array({1}));
  EXPECT_TRUE(fs::exists(draft_dir() / "screenshot-1.webp"));
  ASSERT_EQ(named("draft://screenshot-added").size(), 1u);

  // "Draft" is not the draft: with no prompt at all a new one is made active.
  ids = ok("screenshot_import_bytes", {{"items", Json::array({b64_item(png_of(pattern(5, 5)))})}, {"source", "Draft"}});
  EXPECT_EQ(ids, Json::array({1}));
  auto active = prompts::storage::active_prompt_id(app());
  ASSERT_TRUE(active && *active);
  EXPECT_TRUE(fs::exists(root_ / "prompts" / **active / "screenshots" / "screenshot-1.webp"));
  EXPECT_TRUE(fs::exists(root_ / "prompts" / **active / "prompt.md"));
  ASSERT_EQ(named("prompt://active-changed").size(), 1u);
  EXPECT_EQ(named("prompt://active-changed")[0].payload, **active);
  EXPECT_EQ(named("screenshot://imported").size(), 1u);

  // An empty list into a library without an active prompt activates the newest prompt.
  ASSERT_TRUE(prompts::storage::write_active_pointer(app(), std::nullopt));
  EXPECT_EQ(ok("screenshot_import_files", {{"paths", Json::array()}, {"source", "prompt"}}), Json::array());
  EXPECT_EQ(*prompts::storage::active_prompt_id(app()), *active);

  // Unreadable argument: nothing imported.
  Json bad = call("screenshot_import_bytes", {{"items", Json::array({Json{{"b64", 3}}})}});
  ASSERT_TRUE(bad.contains("error"));
  EXPECT_THAT(bad["error"].get<std::string>(), HasSubstr("invalid type"));
  bad = call("screenshot_import_bytes", {{"items", Json::array({Json{{"mime", "image/png"}}})}});
  EXPECT_THAT(bad["error"].get<std::string>(), HasSubstr("missing field `b64`"));
}

TEST_F(ScreenshotTest, ParallelImportsIntoOneFolderGetDistinctIds) {
  const fs::path dir = make_prompt("p1");
  auto held = store::reserve_id(dir);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->id(), 1u);
  std::vector<platform::Image> sources;
  for (int i = 0; i < 16; ++i) sources.push_back(pattern(64 + i, 48, uint8_t(i * 11)));
  std::vector<Json> replies(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { replies[i] = ok("screenshot_import_bytes", {{"items", Json::array({b64_item(png_of(sources[i]))})}}); });
  for (auto& t : threads) t.join();
  std::set<uint32_t> ids;
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(replies[i].size(), 1u);
    const uint32_t id = replies[i][0].get<uint32_t>();
    ids.insert(id);
    EXPECT_EQ(decoded(paths::original_path(dir, id)), sources[i]) << id;
  }
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_FALSE(ids.contains(1u));  // the held id was skipped
  EXPECT_EQ(*ids.begin(), 2u);
  EXPECT_EQ(*ids.rbegin(), 17u);
}

TEST_F(ScreenshotTest, ReadGivesTheStoredOriginalAndExportAPngOfTheAnnotatedImage) {
  const fs::path dir = make_prompt("p1");
  const auto original = pattern(40, 30);
  const auto annotated = pattern(40, 30, 99);
  write(dir / "screenshot-1.webp", webp_of(original));
  Json r = ok("screenshot_read_base64", {{"id", 1}});
  EXPECT_EQ(*util::base64_decode_strict(r.get<std::string>()), read(dir / "screenshot-1.webp"));
  r = ok("screenshot_export_base64", {{"id", 1}});
  auto png = util::base64_decode_strict(r.get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_EQ(image::sniff(*png), image::Format::Png);
  EXPECT_EQ(*image::decode(*png, image::Format::Png), original);

  write(dir / "screenshot-1-annotated.webp", webp_of(annotated));
  r = ok("screenshot_read_base64", {{"id", 1}});
  EXPECT_EQ(*util::base64_decode_strict(r.get<std::string>()), read(dir / "screenshot-1.webp"));
  r = ok("screenshot_export_base64", {{"id", 1}});
  EXPECT_EQ(*image::decode(*util::base64_decode_strict(r.get<std::string>()), image::Format::Png), annotated);

  EXPECT_EQ(call("screenshot_read_base64", {{"id", 2}}),
            (Json{{"error", "screenshot 2 not found at " + (dir / "screenshot-2.webp").string()}}));
  EXPECT_EQ(call("screenshot_export_base64", {{"id", 2}}),
            (Json{{"error", "screenshot 2 not found in " + dir.string()}}));
  write(dir / "screenshot-3.webp", "broken");
  EXPECT_THAT(call("screenshot_export_base64", {{"id", 3}})["error"].get<std::string>(), ::testing::StartsWith("open: "));
  // The draft answers for "draft" only.
  write(draft_dir() / "screenshot-1.webp", "draft bytes");
  EXPECT_EQ(ok("screenshot_read_base64", {{"id", 1}, {"source", "draft"}}), util::base64_encode("draft bytes"));
}

// The original is written before its thumbnail: a failing original leaves
// nothing, a failing thumbnail leaves the original whole.
TEST_F(ScreenshotTest, AnOriginalIsWrittenBeforeItsThumbnailWhicheverFails) {
  const fs::path dir = make_prompt("p1");
  const auto img = pattern(600, 300, 3);
  struct Case {
    const char* blocked;  // a folder takes this file's name
    const char* error;
    bool original_kept;
  };
  const Case cases[] = {
      {"screenshot-1.webp", "save webp: ", false},
      {"screenshot-2-thumb.webp", "save thumb: ", true},
  };
  std::uint32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    ++id;
    fs::create_directories(dir / c.blocked);
    auto written = screenshot::import::write_decoded_image(img, dir, id);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), ::testing::StartsWith(c.error));
    const fs::path original = paths::original_path(dir, id);
    if (c.original_kept) {
      EXPECT_EQ(decoded(original), img);
    } else {
      EXPECT_TRUE(fs::is_directory(original));
      EXPECT_FALSE(fs::exists(paths::thumb_path(dir, id)));
    }
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".partial") << e.path();
  }
  auto ok = screenshot::import::write_decoded_image(img, dir, 3);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(decoded(ok->image_path), img);
  const auto thumb = decoded(ok->thumb_path);
  EXPECT_EQ((image::Size{thumb.width, thumb.height}), (image::Size{256, 128}));
}
