#include <gtest/gtest.h>

#include <string>

#include "util/base64.hpp"

using korvale::util::base64_decode_strict;
using korvale::util::base64_encode;

TEST(Base64, EncodesPaddedAndRoundTripsEveryLength) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xfe", 3)), "+//+");
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    auto back = base64_decode_strict(base64_encode(bytes));
    ASSERT_TRUE(back) << i << ": " << back.error();
    ASSERT_EQ(*back, bytes);
    bytes += static_cast<char>(i * 37);
  }
}

TEST(Base64, RefusesAnythingButCanonicalPaddedStandardText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zg", "Invalid input length."},
      {"Zm8", "Invalid input length."},
      {"Zg=", "Invalid input length."},
      {"Zm9v\nZm9v", "Invalid symbol 10, offset 4."},
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {"-_-_", "Invalid symbol 45, offset 0."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zm=v", "Invalid symbol 118, offset 3."},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero unused bits
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode_strict(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}
