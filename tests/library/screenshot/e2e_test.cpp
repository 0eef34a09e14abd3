// A real-size paste through the program's socket with the command-line
// client reading its argument from standard input.
#include <gtest/gtest.h>

#include <chrono>

#include "framework/process.hpp"
#include "media/image/image.hpp"
#include "support/images.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"
#include "util/base64.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

TEST(ScreenshotEndToEnd, ALargePngImportsThroughTheClientFromStandardInput) {
  TempHome home;
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  ASSERT_TRUE(connect_when_ready());

  // 4000 × 3000 with smooth gradients: large, yet a few MB as PNG.
  platform::Image img;
  img.width = 4000;
  img.height = 3000;
  img.rgba.resize(size_t(img.width) * img.height * 4);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* px = &img.rgba[(size_t(y) * img.width + x) * 4];
      px[0] = uint8_t(x / 16), px[1] = uint8_t(y / 12), px[2] = uint8_t((x + y) / 32), px[3] = 255;
    }
  const std::string png = png_of(img);
  const Json arg = {{"items", Json::array({Json{{"b64", "data:image/png;base64," + util::base64_encode(png)},
                                                {"mime", "image/png"}}})},
                    {"source", "draft"}};
  const std::string text = arg.dump();
  ASSERT_GT(text.size(), 128u * 1024);  // too large for one command-line argument

  fw::process::Options opts;
  opts.stdin_text = text;
  opts.timeout = std::chrono::seconds(60);
  auto out = fw::process::run({std::string(KORVALE_BIN_DIR) + "/korvale-ipc", "invoke", "screenshot_import_bytes", "-"}, opts);
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->success()) << out->stdout_text << out->stderr_text;
  EXPECT_EQ(out->stdout_text, "[1]\n");

  const fs::path dir = home.root() / "Documents" / "korvale" / "draft" / "screenshots";
  auto stored = image::decode_file(dir / "screenshot-1.webp");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored == img);
  auto thumb = image::file_header_size(dir / "screenshot-1-thumb.webp");
  ASSERT_TRUE(thumb);
  EXPECT_EQ(*thumb, (image::Size{256, 192}));
}
