#include <gtest/gtest.h>

#include <fstream>

#include "modules/library/screenshot/paths.hpp"
#include "support/temp_home.hpp"

using namespace korvale::screenshot;
namespace fs = std::filesystem;

TEST(ScreenshotPaths, ParseIdReadsOnlyOriginalNames) {
  struct Case {
    const char* name;
    std::optional<uint32_t> id;
  } cases[] = {
      {"screenshot-7.webp", 7},
      {"screenshot-007.webp", 7},
      {"screenshot-+7.webp", 7},
      {"screenshot-4294967295.webp", 4294967295u},
      {"screenshot-4294967296.webp", std::nullopt},
      {"screenshot-99999999999999999999.webp", std::nullopt},
      {"screenshot--7.webp", std::nullopt},
      {"screenshot-.webp", std::nullopt},
      {"screenshot-+.webp", std::nullopt},
      {"screenshot-++7.webp", std::nullopt},
      {"screenshot- 7.webp", std::nullopt},
      {"screenshot-7-thumb.webp", std::nullopt},
      {"screenshot-7-annotated.webp", std::nullopt},
      {"screenshot-7-annotations.json", std::nullopt},
      {"Screenshot-7.webp", std::nullopt},
      {"screenshot-7.WEBP", std::nullopt},
      {"screenshot-7.webp.bak", std::nullopt},
      {"screenshot-7.webp.partial", std::nullopt},
      {"tmp-capture-7.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::parse_id(c.name), c.id) << c.name;
}

TEST(ScreenshotPaths, AcceptedExtensionsAndDataUrls) {
  for (const char* yes : {"a.PNG", "b.Jpeg", "c.webp", "/x/y.jpg"}) EXPECT_TRUE(paths::ext_is_accepted(yes)) << yes;
  for (const char* no : {"d.gif", "noext", "f.png.txt", "dir.png/", ".png", "g.p\xffng"})
    EXPECT_FALSE(paths::ext_is_accepted(no)) << no;

  EXPECT_EQ(paths::strip_data_url_prefix("data:image/png;base64,AAAA"), "AAAA");
  EXPECT_EQ(paths::strip_data_url_prefix("AAAA"), "AAAA");
  EXPECT_EQ(paths::strip_data_url_prefix("data:image/png;base64AAAA"), "data:image/png;base64AAAA");
  EXPECT_EQ(paths::strip_data_url_prefix("image/png,AAAA"), "image/png,AAAA");
  EXPECT_EQ(paths::strip_data_url_prefix("data:a,b,c"), "b,c");
}

TEST(ScreenshotPaths, ResolveExistingPrefersTheAnnotatedImage) {
  korvale::testsupport::TempHome home;
  const fs::path dir = home.root();
  auto touch = [&](const std::string& n) { std::ofstream(dir / n) << "x"; };
  EXPECT_FALSE(paths::resolve_existing(dir, 1));
  touch("screenshot-1-thumb.webp");
  EXPECT_FALSE(paths::resolve_existing(dir, 1));
  touch("screenshot-1.webp");
  EXPECT_EQ(paths::resolve_existing(dir, 1), dir / "screenshot-1.webp");
  touch("screenshot-1-annotated.webp");
  EXPECT_EQ(paths::resolve_existing(dir, 1), dir / "screenshot-1-annotated.webp");
  // A dangling link counts as missing.
  fs::create_symlink(dir / "nowhere.webp", dir / "screenshot-2.webp");
  EXPECT_FALSE(paths::resolve_existing(dir, 2));
}
