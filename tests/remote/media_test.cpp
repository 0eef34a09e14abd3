// Stream geometry, bit-rate adaptation and the Annex B conversion.
#include <gtest/gtest.h>

#include <limits>

#include "modules/remote/peer/annexb.hpp"
#include "modules/remote/peer/displays.hpp"

using namespace korvale::remote;
using protocol::DisplayMode;
using protocol::QualityLevel;

TEST(StreamGeometry, Table) {
  struct Row {
    double w, h;
    DisplayMode mode;
    QualityLevel level;
    bool canvas;
    std::uint32_t pw, ph;
    std::int32_t fps, ceiling;
  };
  const Row rows[] = {
      {1512, 982, DisplayMode::Focus, QualityLevel::Sharp, false, 1920, 1246, 24, 5'741'568},
      {1512, 982, DisplayMode::Focus, QualityLevel::Auto, false, 1920, 1246, 24, 5'741'568},
      {1512, 982, DisplayMode::Focus, QualityLevel::Saver, false, 960, 622, 15, 895'680},
      {1512, 982, DisplayMode::Focus, QualityLevel::Balanced, false, 1440, 934, 24, 3'227'904},
      {1512, 982, DisplayMode::Thumb, QualityLevel::Sharp, false, 320, 208, 1, 150'000},
      {1512, 982, DisplayMode::Thumb, QualityLevel::Sharp, true, 960, 622, 15, 1'500'000},
      {1512, 982, DisplayMode::Off, QualityLevel::Sharp, false, 320, 208, 1, 0},
      {400.5, 300.7, DisplayMode::Focus, QualityLevel::Sharp, false, 800, 600, 24, 2'000'000},  // within the limit
  };
  for (const auto& r : rows) {
    auto g = displays::geometry_for(r.w, r.h, r.mode, r.level, r.canvas);
    EXPECT_EQ(g.width, r.pw) << r.w << " " << static_cast<int>(r.mode) << " " << static_cast<int>(r.level);
    EXPECT_EQ(g.height, r.ph);
    EXPECT_EQ(g.fps, r.fps);
    EXPECT_EQ(g.ceiling_bps, r.ceiling);
  }
  // Non-finite or negative sizes give an empty picture, never undefined behaviour.
  auto g = displays::geometry_for(std::numeric_limits<double>::quiet_NaN(), -5, DisplayMode::Focus,
                                  QualityLevel::Sharp, false);
  EXPECT_EQ(g.width, 0u);
  EXPECT_EQ(g.height, 0u);
}

TEST(StreamGeometry, LossAdaptation) {
  const std::int32_t ceiling = 5'741'568;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double loss;
    std::int32_t current, expected;
  };
  const Row rows[] = {
      {0.03, ceiling, 4'019'097},        {0.0200001, ceiling, 4'019'097}, {0.02, 3'000'000, 3'000'000},
      {0.005, 3'000'000, 3'000'000},     {nan, 3'000'000, 3'000'000},     {0.0049, 3'000'000, 3'287'078},
      {0.0, ceiling - 10, ceiling},      {0.5, 450'000, 400'000},
  };
  for (const auto& r : rows) EXPECT_EQ(displays::adapt_bitrate(r.loss, r.current, ceiling), r.expected) << r.loss;
  // Seven reports below 0.5 % climb back from 4,019,097 to the ceiling.
  std::int32_t rate = 4'019'097;
  for (int i = 0; i < 6; ++i) rate = displays::adapt_bitrate(0.0, rate, ceiling);
  EXPECT_LT(rate, ceiling);
  EXPECT_EQ(displays::adapt_bitrate(0.0, rate, ceiling), ceiling);
  // A small ceiling is also the floor.
  EXPECT_EQ(displays::adapt_bitrate(0.9, 150'000, 150'000), 150'000);
}

TEST(AnnexB, ConversionTable) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes example = {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x41};
  auto plain = annexb::avcc_to_annexb(example, 4, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (Bytes{0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41}));

  auto key = annexb::avcc_to_annexb(example, 4, {{0x67, 0x42}, {0x68, 0xce}});
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41}));

  auto two = annexb::avcc_to_annexb(Bytes{0, 1, 0x41, 0, 0}, 2, {});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (Bytes{0, 0, 0, 1, 0x41, 0, 0, 0, 1}));

  EXPECT_FALSE(annexb::avcc_to_annexb(example, 3, {}));                             // size 3
  EXPECT_FALSE(annexb::avcc_to_annexb(Bytes{0, 0, 0, 2, 0x65}, 4, {}));             // NAL past the end
  EXPECT_FALSE(annexb::avcc_to_annexb(Bytes{0, 0, 0, 1, 0x65, 0, 0}, 4, {}));       // cut prefix
  EXPECT_FALSE(annexb::avcc_to_annexb(Bytes{0xff, 0xff, 0xff, 0xff, 1}, 4, {}));    // hostile length
  auto empty = annexb::avcc_to_annexb(Bytes{}, 4, {{0x67}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (Bytes{0, 0, 0, 1, 0x67}));
  EXPECT_TRUE(annexb::avcc_to_annexb(Bytes{}, 1, {})->empty());
}
