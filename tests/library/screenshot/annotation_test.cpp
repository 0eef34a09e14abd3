// The annotation layer: save, load and clear through the commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/library/screenshot/paths.hpp"
#include "library/screenshot/fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace paths = screenshot::paths;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(ScreenshotTest, AnnotationRoundTripsByteExactAndRemakesTheThumbnail) {
  const fs::path dir = make_prompt("p1");
  write(paths::original_path(dir, 4), webp_of(pattern(100, 50)));
  EXPECT_EQ(ok("annotation_load", {{"id", 4}}), nullptr);

  const std::string doc = "{\"elements\": [1, 2,\n  {\"t\": \"é\"}]  trailing not json";
  const auto rendering = pattern(2000, 1000, 7);
  const std::string png = png_of(rendering);
  Json reply = ok("annotation_save", {{"id", 4}, {"json", doc}, {"pngBase64", "data:image/png;base64," + util::base64_encode(png)}});
  EXPECT_EQ(reply, paths::annotated_path(dir, 4).string());
  EXPECT_EQ(read(paths::annotations_json_path(dir, 4)), doc);
  EXPECT_EQ(ok("annotation_load", {{"id", 4}}), doc);
  EXPECT_EQ(*image::decode_file(paths::annotated_path(dir, 4)), rendering);
  auto thumb = image::decode_file(paths::thumb_path(dir, 4));
  EXPECT_EQ((image::Size{thumb->width, thumb->height}), (image::Size{256, 128}));
  for (const auto& n : names(dir)) EXPECT_FALSE(n.ends_with(".partial")) << n;

  auto updated = named("screenshot://updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].payload["id"], 4);
  EXPECT_EQ(updated[0].payload["path"], paths::original_path(dir, 4).string());
  EXPECT_EQ(updated[0].payload["width"], 2000);
  EXPECT_EQ(updated[0].payload["height"], 1000);

  // The export now gives the annotated image; the same text without the header saves the same image.
  Json exported = ok("screenshot_export_base64", {{"id", 4}});
  EXPECT_EQ(*image::decode(*util::base64_decode_strict(exported.get<std::string>()), image::Format::Png), rendering);
  const std::string before = read(paths::annotated_path(dir, 4));
  ok("annotation_save", {{"id", 4}, {"json", doc}, {"pngBase64", util::base64_encode(png)}});
  EXPECT_EQ(read(paths::annotated_path(dir, 4)), before);

  // Clearing removes both layer files, keeps the original and the thumbnail.
  EXPECT_EQ(ok("annotation_clear", {{"id", 4}}), nullptr);
  EXPECT_FALSE(fs::exists(paths::annotations_json_path(dir, 4)));
  EXPECT_FALSE(fs::exists(paths::annotated_path(dir, 4)));
  EXPECT_TRUE(fs::exists(paths::original_path(dir, 4)));
  EXPECT_TRUE(fs::exists(paths::thumb_path(dir, 4)));
  EXPECT_EQ(ok("annotation_load", {{"id", 4}}), nullptr);
  // Clearing nothing still announces.
  EXPECT_EQ(ok("annotation_clear", {{"id", 8}}), nullptr);
  auto cleared = named("annotation://cleared");
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_EQ(cleared[1].payload, 8);
}

TEST_F(ScreenshotTest, AnnotationRefusesNonPngAndOversizedRenderingsAfterStoringTheDocument) {
  const fs::path dir = make_prompt("p1");
  struct Case {
    std::string b64;
    std::string error;
  } cases[] = {
      {util::base64_encode(jpeg_of(10, 10)), "decode png bytes: "},
      {util::base64_encode(png_of(pattern(20000, 10))), "decode png bytes: image too large: 20000x10 (at most 16383 per side)"},
      {"AAA", "decode png: Invalid input length."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string doc = "doc " + std::to_string(++n);
    Json r = call("annotation_save", {{"id", 1}, {"json", doc}, {"pngBase64", c.b64}});
    ASSERT_TRUE(r.contains("error")) << c.error;
    EXPECT_THAT(r["error"].get<std::string>(), StartsWith(c.error));
    EXPECT_EQ(read(paths::annotations_json_path(dir, 1)), doc);
    EXPECT_FALSE(fs::exists(paths::annotated_path(dir, 1)));
  }
  for (const auto& name : names(dir)) EXPECT_FALSE(name.ends_with(".partial")) << name;
  EXPECT_TRUE(named("screenshot://updated").empty());

  // A save for an id without an original still makes the layer and the thumbnail.
  Json r = ok("annotation_save", {{"id", 2}, {"json", "{}"}, {"pngBase64", util::base64_encode(png_of(pattern(10, 10)))}});
  EXPECT_TRUE(fs::exists(paths::thumb_path(dir, 2)));
  EXPECT_EQ(named("screenshot://updated").at(0).payload["path"], paths::original_path(dir, 2).string());
}

TEST_F(ScreenshotTest, AnnotationWithoutAnActivePromptWorksOnlyOnTheDraft) {
  const std::string png = util::base64_encode(png_of(pattern(10, 10)));
  for (auto* cmd : {"annotation_save", "annotation_load", "annotation_clear"}) {
    Json args = {{"id", 1}, {"json", "{}"}, {"pngBase64", png}};
    EXPECT_EQ(call(cmd, args), (Json{{"error", "no active prompt"}})) << cmd;
    args["source"] = "Draft";
    EXPECT_EQ(call(cmd, args), (Json{{"error", "no active prompt"}})) << cmd;
  }
  EXPECT_FALSE(fs::exists(root_ / "prompts"));  // nothing was made active or created
  Json r = ok("annotation_save", {{"id", 1}, {"json", "{}"}, {"pngBase64", png}, {"source", "draft"}});
  EXPECT_EQ(r, paths::annotated_path(draft_dir(), 1).string());
  EXPECT_EQ(ok("annotation_load", {{"id", 1}, {"source", "draft"}}), "{}");
  // Invalid UTF-8 in a stored document is an error, not a crash.
  write(paths::annotations_json_path(draft_dir(), 2), "\xff\xfe");
  EXPECT_THAT(call("annotation_load", {{"id", 2}, {"source", "draft"}})["error"].get<std::string>(),
              StartsWith("read annotations: "));
}
