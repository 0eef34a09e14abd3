// The clipboard and drag commands through the dispatcher, read back through
// the platform inputs a check outside the process would use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/config.hpp"
#include "framework/transport.hpp"
#include "modules/devices/clipboard/commands.hpp"
#include "modules/devices/clipboard/drag.hpp"
#include "modules/devices/clipboard/pasteboard.hpp"
#include "modules/ui/cursor/watch.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "platform/drag.hpp"
#include "platform/pasteboard.hpp"
#include "platform/testing.hpp"
#include "library/screenshot/fixture.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace paths = screenshot::paths;
namespace bundle = clipboard::bundle;
using ::testing::StartsWith;

namespace {

class ClipboardTest : public ScreenshotTest {
 protected:
  void SetUp() override {
    platform::testing::reset();
    platform::testing::pasteboard::reset();
    platform::testing::drags::reset();
    ScreenshotTest::SetUp();
    clipboard::commands::register_platform_inputs(app());
  }
  void TearDown() override {
    ScreenshotTest::TearDown();
    platform::testing::reset();
  }
  // The app's click-through override (fresh for each test's app).
  std::atomic<uint8_t>& OVERRIDE() { return cursor::watch::cells(app()).click_through_override; }
  Json input(const std::string& name, Json args = Json::object()) {
    auto r = fw::transport::deliver_platform_input(app(), name, args);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }
  Json pasteboard_items() { return input("pasteboard")["items"]; }
  int64_t change_count() { return input("pasteboard")["change_count"].get<int64_t>(); }
  static Json url_item(const fs::path& p) { return Json{{"type", "file_url"}, {"url", "file://" + p.string()}}; }
};

}  // namespace

TEST(FileUrls, AreAbsoluteAndPercentEncodedAsTheSystemSpellsThem) {
  EXPECT_EQ(bundle::file_url("/tmp/a b/\xc3\xa9t\xc3\xa9.webp"), "file:///tmp/a%20b/%C3%A9t%C3%A9.webp");
  EXPECT_EQ(bundle::file_url("/x/100%?#[]\"<>.png"), "file:///x/100%25%3F%23%5B%5D%22%3C%3E.png");
  EXPECT_EQ(bundle::file_url("/x/a+b=c,d;e@f:g!$&'()*~"), "file:///x/a+b=c,d;e@f:g!$&'()*~");
  EXPECT_EQ(bundle::file_url("/"), "file:///");
  EXPECT_EQ(bundle::file_url("/tmp"), "file:///tmp/");  // an existing folder
  EXPECT_EQ(bundle::file_url("rel.png"), "file://" + (fs::current_path() / "rel.png").string());
  EXPECT_FALSE(bundle::file_url(""));
}

TEST_F(ClipboardTest, PromptBundleHoldsTextFirstImageAndFileUrlsInOrder) {
  const fs::path dir = make_prompt("p1");
  const auto annotated = pattern(30, 20, 5);
  write(paths::original_path(dir, 2), webp_of(pattern(30, 20)));
  write(paths::annotated_path(dir, 2), webp_of(annotated));
  write(paths::original_path(dir, 4), webp_of(pattern(8, 8)));

  EXPECT_EQ(ok("clipboard_write_prompt_bundle",
               {{"ids", {2, 9, 4}}, {"text", "Look @screenshot-2"}, {"includeFirstImageBytes", true}}),
            2);
  Json items = pasteboard_items();
  ASSERT_EQ(items.size(), 4u) << items.dump();
  EXPECT_EQ(items[0], (Json{{"type", "text"}, {"text", "Look @screenshot-2"}}));
  EXPECT_EQ(items[1]["type"], "png");
  auto png = util::base64_decode_strict(items[1]["base64"].get<std::string>());
  EXPECT_EQ(*image::decode(*png, image::Format::Png), annotated);
  EXPECT_EQ(items[2], url_item(paths::annotated_path(dir, 2)));
  EXPECT_EQ(items[3], url_item(paths::original_path(dir, 4)));

  // Without the flag, and with an undecodable first image, no PNG item.
  EXPECT_EQ(ok("clipboard_write_prompt_bundle", {{"ids", {4, 2}}}), 2);
  EXPECT_EQ(pasteboard_items(), Json::array({url_item(paths::original_path(dir, 4)), url_item(paths::annotated_path(dir, 2))}));
  write(paths::original_path(dir, 5), "not an image");
  EXPECT_EQ(ok("clipboard_write_prompt_bundle", {{"ids", {5, 4}}, {"includeFirstImageBytes", true}}), 2);
  EXPECT_EQ(pasteboard_items(), Json::array({url_item(paths::original_path(dir, 5)), url_item(paths::original_path(dir, 4))}));

  // Text only: zero files; nothing at all: refused, pasteboard untouched.
  EXPECT_EQ(ok("clipboard_write_prompt_bundle", {{"ids", {9}}, {"text", "only"}}), 0);
  const auto count = change_count();
  EXPECT_EQ(call("clipboard_write_prompt_bundle", {{"ids", {9}}, {"text", ""}}),
            (Json{{"error", "nothing to write to clipboard"}}));
  EXPECT_EQ(change_count(), count);
  EXPECT_EQ(pasteboard_items(), Json::array({Json{{"type", "text"}, {"text", "only"}}}));
}

TEST_F(ClipboardTest, PromptBundleNeedsAnActivePromptUnlessTheDraftIsNamed) {
  write(paths::original_path(draft_dir(), 1), webp_of(pattern(8, 8)));
  EXPECT_EQ(call("clipboard_write_prompt_bundle", {{"ids", {1}}}), (Json{{"error", "no active prompt"}}));
  EXPECT_EQ(call("clipboard_write_prompt_bundle", {{"ids", {1}}, {"source", "Draft"}}), (Json{{"error", "no active prompt"}}));
  EXPECT_EQ(ok("clipboard_write_prompt_bundle", {{"ids", {1}}, {"source", "draft"}}), 1);
  EXPECT_EQ(pasteboard_items(), Json::array({url_item(paths::original_path(draft_dir(), 1))}));
}

TEST_F(ClipboardTest, CopiedPathsDefaultToTheDraftJoinedByTwoSpaces) {
  const fs::path dir = make_prompt("p1");
  write(paths::original_path(dir, 1), "x");
  write(paths::original_path(draft_dir(), 1), "x");
  write(paths::annotated_path(draft_dir(), 2), "x");
  EXPECT_EQ(ok("clipboard_copy_draft_paths", {{"ids", {1, 3, 2}}}), 2);
  EXPECT_EQ(pasteboard_items(),
            Json::array({Json{{"type", "text"},
                              {"text", paths::original_path(draft_dir(), 1).string() + "  " +
                                           paths::annotated_path(draft_dir(), 2).string()}}}));
  EXPECT_EQ(ok("clipboard_copy_draft_paths", {{"ids", {1}}, {"source", "prompt"}}), 1);
  EXPECT_EQ(input("pasteboard")["items"][0]["text"], paths::original_path(dir, 1).string());
  EXPECT_EQ(call("clipboard_copy_draft_paths", {{"ids", {7, 8}}}), (Json{{"error", "no screenshots to copy"}}));
  EXPECT_EQ(call("clipboard_copy_draft_paths", {{"ids", Json::array()}}), (Json{{"error", "no screenshots to copy"}}));
}

TEST_F(ClipboardTest, TextImagesAndFileBundlesAndRefusals) {
  EXPECT_EQ(ok("clipboard_write_text", {{"text", ""}}), nullptr);
  EXPECT_EQ(pasteboard_items(), Json::array({Json{{"type", "text"}, {"text", ""}}}));
  EXPECT_EQ(clipboard::pasteboard::read_text(), "");
  EXPECT_EQ(ok("clipboard_write_text", {{"text", " a\r\nb "}}), nullptr);
  EXPECT_EQ(clipboard::pasteboard::read_text(), " a\r\nb ");

  // Images: bytes unchanged (not checked); one bad entry writes nothing.
  const std::string good = util::base64_encode("not really png");
  EXPECT_EQ(ok("clipboard_write_images", {{"images", {good, good}}}), nullptr);
  EXPECT_EQ(pasteboard_items(), Json::array({Json{{"type", "png"}, {"base64", good}},
                                             Json{{"type", "png"}, {"base64", good}}}));
  EXPECT_FALSE(clipboard::pasteboard::read_text());
  const auto count = change_count();
  Json r = call("clipboard_write_images", {{"images", {good, good.substr(0, good.size() - 1)}}});
  EXPECT_THAT(r["error"].get<std::string>(), StartsWith("decode image: "));
  EXPECT_EQ(change_count(), count);
  EXPECT_EQ(pasteboard_items().size(), 2u);
  EXPECT_EQ(call("clipboard_write_images", {{"images", Json::array()}}), (Json{{"error", "no images to write to clipboard"}}));

  // A refusal clears the pasteboard and leaves it empty.
  input("pasteboard", {{"refuse_next", true}});
  EXPECT_EQ(call("clipboard_write_images", {{"images", {good}}}),
            (Json{{"error", "NSPasteboard.writeObjects returned false"}}));
  EXPECT_EQ(pasteboard_items(), Json::array());
  EXPECT_EQ(change_count(), count + 1);
  EXPECT_EQ(ok("clipboard_write_text", {{"text", "again"}}), nullptr);

  // File bundles: a first file that is no image gives no PNG item; every path counts.
  const fs::path dir = root_.parent_path() / "files";
  write(dir / "notes.txt", "hello");
  write(dir / "shot.png", png_of(pattern(6, 6)));
  EXPECT_EQ(ok("clipboard_write_file_bundle", {{"paths", {(dir / "notes.txt").string(), (dir / "shot.png").string(),
                                                          (dir / "missing b.png").string()}}}),
            3);
  EXPECT_EQ(pasteboard_items(), Json::array({url_item(dir / "notes.txt"), url_item(dir / "shot.png"),
                                             Json{{"type", "file_url"}, {"url", "file://" + dir.string() + "/missing%20b.png"}}}));
  EXPECT_EQ(ok("clipboard_write_file_bundle", {{"paths", {(dir / "shot.png").string()}}}), 1);
  EXPECT_EQ(pasteboard_items()[0]["type"], "png");
  EXPECT_EQ(call("clipboard_write_file_bundle", {{"paths", Json::array()}}), (Json{{"error", "no files to copy"}}));

  // A single image re-encoded as PNG; an unknown format is refused untouched.
  ASSERT_TRUE(bundle::write_single_image(dir / "shot.png"));
  EXPECT_EQ(pasteboard_items().size(), 1u);
  EXPECT_THAT(bundle::write_single_image(dir / "notes.txt").error(), StartsWith("open image: "));
  EXPECT_EQ(pasteboard_items().size(), 1u);
  // A path that is not valid UTF-8 is left out of a bundle.
  EXPECT_TRUE(bundle::write_bundle_native({"/a", "/b\xff", "/c"}, std::nullopt, false));
  EXPECT_EQ(pasteboard_items().size(), 2u);
}

TEST_F(ClipboardTest, DragsCarryOneUrlPerPathAroundThePointer) {
  ASSERT_TRUE(platform::testing::set_layout_json(
      Json{{"screens", Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}})},
           {"pointer", Json{{"x", 700}, {"y", 500}}}}));
  const platform::Rect frame = (*app().window("main")->native())->frame();
  const double x = 700 - frame.x, y = frame.y + frame.height - 500;

  write(paths::original_path(draft_dir(), 1), "x");
  write(paths::original_path(draft_dir(), 2), "x");
  write(draft_dir() / "a b" / "\xc3\xa9.webp", "x");
  EXPECT_EQ(ok("clipboard_start_paths_drag",
               {{"windowLabel", "main"},
                {"paths", {paths::original_path(draft_dir(), 1).string(), (draft_dir() / "a b" / "\xc3\xa9.webp").string(),
                           "/nowhere/x.png"}}}),
            nullptr);
  Json drags = input("drags");
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0]["window"], "main");
  EXPECT_EQ(drags[0]["operation"], 1);
  const Json& items = drags[0]["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["url"], "file://" + paths::original_path(draft_dir(), 1).string());
  EXPECT_EQ(items[1]["url"], "file://" + draft_dir().string() + "/a%20b/%C3%A9.webp");
  EXPECT_EQ(items[2]["url"], "file:///nowhere/x.png");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(items[i]["frame"], Json::array({x - 48 + 6 * i, y - 12 - 6 * i, 96, 24})) << i;
  EXPECT_EQ(OVERRIDE().load(), 0);

  // Screenshot drags: the drag rule picks the draft unless "prompt" is named.
  EXPECT_EQ(ok("clipboard_start_draft_drag_multi", {{"windowLabel", "main"}, {"ids", {2, 5, 1}}}), nullptr);
  EXPECT_EQ(input("drags")[1]["items"].size(), 2u);
  EXPECT_EQ(call("clipboard_start_draft_drag_multi", {{"windowLabel", "main"}, {"ids", {5}}}),
            (Json{{"error", "no screenshots to drag"}}));
  EXPECT_EQ(call("clipboard_start_draft_drag", {{"windowLabel", "main"}, {"id", 5}}),
            (Json{{"error", "screenshot 5 not found in " + draft_dir().string()}}));
  EXPECT_EQ(call("clipboard_start_draft_drag", {{"windowLabel", "main"}, {"id", 1}, {"source", "prompt"}}),
            (Json{{"error", "no active prompt"}}));
  EXPECT_EQ(call("clipboard_start_paths_drag", {{"windowLabel", "main"}, {"paths", Json::array()}}),
            (Json{{"error", "no files to drag"}}));
  EXPECT_EQ(call("clipboard_start_paths_drag", {{"windowLabel", "nope"}, {"paths", {"/a"}}}),
            (Json{{"error", "no window labelled 'nope'"}}));

  // The file drag uses the active prompt whatever source is sent, and leaves the overlay alone.
  EXPECT_EQ(call("clipboard_start_file_drag", {{"windowLabel", "main"}, {"id", 1}}), (Json{{"error", "no active prompt"}}));
  const fs::path dir = make_prompt("p1");
  write(paths::annotated_path(dir, 3), "x");
  OVERRIDE().store(2);
  EXPECT_EQ(ok("clipboard_start_file_drag", {{"windowLabel", "dictation-overlay"}, {"id", 3}, {"source", "draft"}}), nullptr);
  EXPECT_EQ(OVERRIDE().load(), 2);
  drags = input("drags");
  EXPECT_EQ(drags.back()["window"], "dictation-overlay");
  EXPECT_EQ(drags.back()["items"][0]["url"], "file://" + paths::annotated_path(dir, 3).string());
  EXPECT_EQ(call("clipboard_start_file_drag", {{"windowLabel", "main"}, {"id", 4}}),
            (Json{{"error", "screenshot 4 not found in " + dir.string()}}));
  // A draft drag from another window never writes the override.
  EXPECT_EQ(ok("clipboard_start_draft_drag", {{"windowLabel", "main"}, {"id", 1}}), nullptr);
  EXPECT_EQ(OVERRIDE().load(), 2);

  // Video drags resolve through the video library: a video that does not
  // exist is refused with its texts.
  EXPECT_EQ(call("clipboard_start_video_drag", {{"windowLabel", "main"}, {"id", "v"}}),
            (Json{{"error", "source video not found"}}));
  EXPECT_EQ(call("clipboard_start_frame_drag", {{"windowLabel", "main"}, {"id", "v"}, {"file", "f.png"}}),
            (Json{{"error", "no frames found (neither kept nor raw)"}}));
  EXPECT_EQ(call("clipboard_copy_video_path", {{"id", "v"}}), (Json{{"error", "source video not found"}}));
  EXPECT_EQ(call("clipboard_start_frame_drag", {{"windowLabel", "main"}, {"id", "v"}, {"file", "../f.png"}}),
            (Json{{"error", "invalid frame name"}}));
}

TEST_F(ClipboardTest, OverlayDragsHoldTheOverrideUntilShortlyAfterTheLastOne) {
  using clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const Json args = {{"windowLabel", "dictation-overlay"}, {"paths", {"/a.png"}}};
  EXPECT_EQ(ok("clipboard_start_paths_drag", args), nullptr);
  const auto first_done = clock::now();  // the first drag's 400 ms end before first_done + 400 ms
  EXPECT_EQ(OVERRIDE().load(), 1);
  std::this_thread::sleep_until(first_done + milliseconds(250));
  const auto second_sent = clock::now();  // the second drag's 400 ms end after second_sent + 400 ms
  EXPECT_EQ(ok("clipboard_start_paths_drag", args), nullptr);
  // Past the first drag's 400 ms the override is still on: a newer drag began.
  // (Read some 200 ms before the second drag's end, whatever the calls took.)
  std::this_thread::sleep_until(first_done + milliseconds(450));
  const auto held = OVERRIDE().load();
  if (clock::now() < second_sent + milliseconds(400)) {
    EXPECT_EQ(held, 1);
  }
  while (OVERRIDE().load() != 0 && clock::now() < second_sent + std::chrono::seconds(3))
    std::this_thread::sleep_for(milliseconds(5));
  const auto off = clock::now() - second_sent;
  EXPECT_EQ(OVERRIDE().load(), 0);
  EXPECT_GE(off, milliseconds(400));
  EXPECT_LT(off, milliseconds(1500));
}

class OverlaylessApp : public AppFixture {};

TEST_F(OverlaylessApp, AnOverlayDragWithoutTheOverlayWindowFailsAndReleasesTheOverride) {
  fw::Config config = fw::korvale_config();
  std::erase_if(config.windows, [](const fw::WindowDesc& w) { return w.label == "dictation-overlay"; });
  const uint64_t before = clipboard::drag::DRAFT_DRAG_TOKEN.load();
  Result<void> r;
  uint8_t after = 9;
  run_on_worker([&](const fw::AppHandle& app) {
    cursor::watch::cells(app).click_through_override.store(2);
    r = clipboard::drag::start_draft_drag_paths(app, "dictation-overlay", {"/a"});
    after = cursor::watch::cells(app).click_through_override.load();
  }, std::move(config));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no window labelled 'dictation-overlay'");
  EXPECT_EQ(after, 0);
  EXPECT_EQ(clipboard::drag::DRAFT_DRAG_TOKEN.load(), before + 1);
  // The native step refuses to run off the main thread.
  run_on_worker([&](const fw::AppHandle& app) {
    r = clipboard::drag::begin_native_file_drag(app, *app.window("main")->native(), {"/a"});
  });
  EXPECT_EQ(r.error(), "not on the main thread");
  run_app([&](const fw::AppHandle& app) {
    EXPECT_EQ(clipboard::drag::begin_native_file_drag(app, nullptr, {"/a"}).error(), "ns_window pointer is null");
    EXPECT_EQ(clipboard::drag::begin_native_file_drag(app, *app.window("main")->native(), {}).error(), "no files to drag");
  });
}
