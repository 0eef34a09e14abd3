#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/numeric.hpp"

using namespace korvale;

TEST(Numeric, ConversionsSaturateAndNeverMisbehaveOutOfRange) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t trunc_i, round_i;
    uint32_t trunc_u, round_u;
  } cases[] = {
      {1.5, 1, 2, 1, 2},
      {-1.5, -1, -2, 0, 0},
      {-0.4, 0, 0, 0, 0},
      {nan, 0, 0, 0, 0},
      {inf, INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX},
      {-inf, INT32_MIN, INT32_MIN, 0, 0},
      {3e9, INT32_MAX, INT32_MAX, 3000000000u, 3000000000u},
      {5e9, INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX},
  };
  for (auto& c : cases) {
    EXPECT_EQ(util::trunc_i32(c.in), c.trunc_i) << c.in;
    EXPECT_EQ(util::round_i32(c.in), c.round_i) << c.in;
    EXPECT_EQ(util::trunc_u32(c.in), c.trunc_u) << c.in;
    EXPECT_EQ(util::round_u32(c.in), c.round_u) << c.in;
  }
  EXPECT_EQ(util::wrap_i32(int64_t{INT32_MAX} + 1), INT32_MIN);
  EXPECT_EQ(util::wrap_i32(-1), -1);
  EXPECT_EQ(util::wrap_i32(int64_t{1} << 32), 0);
}
