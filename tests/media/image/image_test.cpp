#include <gtest/gtest.h>

#include "media/image/image.hpp"
#include "support/images.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using image::Format;
using image::Size;

TEST(ImageCodecs, PngAndWebpRoundTripEveryPixelIncludingTransparentColour) {
  const auto src = pattern(37, 23);
  for (auto [format, bytes] : {std::pair{Format::Png, png_of(src)}, std::pair{Format::Webp, webp_of(src)}}) {
    EXPECT_EQ(image::sniff(bytes), format);
    EXPECT_EQ(*image::header_size(bytes, format), (Size{37, 23}));
    auto back = image::decode_sniffed(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, src);
  }
}

// A screen-sized image whose halves differ (a busy pattern with transparent
// colour above, flat areas and a smooth ramp below), so the encoder's
// analysis works in parallel on content of both kinds: still every pixel back.
TEST(ImageCodecs, WebpKeepsEveryPixelOfALargeMixedImage) {
  auto src = pattern(1280, 720, 9);
  for (uint32_t y = 360; y < 720; ++y)
    for (uint32_t x = 0; x < 1280; ++x) {
      uint8_t* p = &src.rgba[(size_t(y) * 1280 + x) * 4];
      const bool flat = (x / 160 + y / 90) % 2 == 0;
      p[0] = flat ? 240 : static_cast<uint8_t>(x / 5);
      p[1] = flat ? 240 : static_cast<uint8_t>(y / 3);
      p[2] = flat ? 245 : 128;
      p[3] = 255;
    }
  auto back = image::decode_sniffed(webp_of(src));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, src);
}

TEST(ImageCodecs, JpegDecodesToOpaqueRgbaOfItsSize) {
  const auto bytes = jpeg_of(40, 30);
  EXPECT_EQ(image::sniff(bytes), Format::Jpeg);
  EXPECT_EQ(*image::header_size(bytes, Format::Jpeg), (Size{40, 30}));
  auto img = image::decode(bytes, Format::Jpeg);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 40u);
  EXPECT_EQ(img->height, 30u);
  ASSERT_TRUE(img->valid());
  for (size_t i = 3; i < img->rgba.size(); i += 4) ASSERT_EQ(img->rgba[i], 255);
}

TEST(ImageCodecs, BadInputIsAnErrorNeverACrash) {
  const auto png = png_of(pattern(20, 20));
  const auto jpeg = jpeg_of(20, 20);
  const auto webp = webp_of(pattern(20, 20));
  struct Case {
    std::string bytes;
    Format format;
  } cases[] = {
      {"", Format::Png},
      {gif_bytes(), Format::Png},
      {png.substr(0, png.size() / 2), Format::Png},
      {jpeg, Format::Png},
      {png, Format::Jpeg},
      {jpeg.substr(0, 40), Format::Jpeg},
      {webp.substr(0, webp.size() / 2), Format::Webp},
      {png, Format::Webp},
  };
  for (const auto& c : cases) EXPECT_FALSE(image::decode(c.bytes, c.format)) << c.bytes.size();
  EXPECT_FALSE(image::sniff(gif_bytes()));
  EXPECT_FALSE(image::decode_sniffed(gif_bytes()));
}

TEST(ImageCodecs, SidesBeyondTheCapAreRefusedFromTheHeader) {
  auto r = image::decode(png_declaring(40000, 40000), Format::Png);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "image too large: 40000x40000 (at most 16383 per side)");
  EXPECT_FALSE(image::decode(png_declaring(16384, 1), Format::Png));
  EXPECT_EQ(image::decode(png_declaring(20000, 10), Format::Png).error(),
            "image too large: 20000x10 (at most 16383 per side)");
  // At the cap the header passes and the (missing) pixel data is what fails.
  auto at_cap = image::decode(png_declaring(16383, 1), Format::Png);
  ASSERT_FALSE(at_cap);
  EXPECT_EQ(at_cap.error().find("too large"), std::string::npos);
}

TEST(ImageCodecs, ExtensionsNameFormatsInAnyCase) {
  EXPECT_EQ(image::format_from_extension("a.PNG"), Format::Png);
  EXPECT_EQ(image::format_from_extension("a.Jpeg"), Format::Jpeg);
  EXPECT_EQ(image::format_from_extension("a.jpg"), Format::Jpeg);
  EXPECT_EQ(image::format_from_extension("a.webp"), Format::Webp);
  EXPECT_FALSE(image::format_from_extension("a.gif"));
  EXPECT_FALSE(image::format_from_extension("png"));
}

TEST(Thumbnails, FitTheBoxKeepingTheAspectAndGrowingSmallImages) {
  struct Case {
    Size from, to;
  } cases[] = {
      {{100, 50}, {256, 128}},   {{3000, 1000}, {256, 85}}, {{1000, 3000}, {85, 256}},
      {{1, 1000}, {1, 256}},     {{2000, 1000}, {256, 128}}, {{256, 256}, {256, 256}},
      {{4000, 3000}, {256, 192}}, {{1, 1}, {256, 256}},     {{513, 2}, {256, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(image::fit_size(c.from), c.to) << c.from.width << "x" << c.from.height;
}

TEST(Thumbnails, AverageAreasWithoutShiftingColour) {
  auto t = image::thumbnail(solid(1000, 500, 10, 200, 30));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->width, 256u);
  EXPECT_EQ(t->height, 128u);
  for (size_t i = 0; i < t->rgba.size(); i += 4) {
    ASSERT_EQ(t->rgba[i], 10);
    ASSERT_EQ(t->rgba[i + 1], 200);
    ASSERT_EQ(t->rgba[i + 2], 30);
    ASSERT_EQ(t->rgba[i + 3], 255);
  }
  // A 2 × 1 shrink of black and white averages to mid grey.
  platform::Image bw = solid(512, 256, 0, 0, 0);
  for (size_t p = 0; p < bw.rgba.size() / 4; p += 2) bw.rgba[p * 4] = bw.rgba[p * 4 + 1] = bw.rgba[p * 4 + 2] = 255;
  auto half = image::thumbnail(bw);
  ASSERT_TRUE(half);
  EXPECT_NEAR(half->rgba[0], 128, 1);
}
