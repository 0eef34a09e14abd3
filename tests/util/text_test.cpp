#include <gtest/gtest.h>

#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

using namespace korvale;

TEST(DebugQuote, EscapesLikeADebugPrint) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c\n", "\"a\\\"b\\\\c\\n\""},
      {"tab\there\r", "\"tab\\there\\r\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"caf\xC3\xA9 \xE2\x80\x94", "\"caf\xC3\xA9 \xE2\x80\x94\""},
      {"it's", "\"it's\""},
  };
  for (auto& c : cases) EXPECT_EQ(util::debug_quote(c.in), c.out) << c.in;
}

TEST(ParseUnsigned, StrictDigitsWithReasons) {
  struct Case {
    std::string in;
    std::optional<uint64_t> value;
    std::string error;
  } cases[] = {
      {"0", 0, ""},
      {"+17", 17, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"18446744073709551616", {}, "number too large to fit in target type"},
      {"", {}, "cannot parse integer from empty string"},
      {"+", {}, "invalid digit found in string"},
      {"-1", {}, "invalid digit found in string"},
      {" 1", {}, "invalid digit found in string"},
      {"1.0", {}, "invalid digit found in string"},
  };
  for (auto& c : cases) {
    auto r = util::parse_u64(c.in);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
  EXPECT_EQ(util::parse_u32("4294967295").value(), 4294967295u);
  EXPECT_EQ(util::parse_u32("4294967296").error(), "number too large to fit in target type");
}

TEST(Ids, OnlyPlainComponentsBecomePaths) {
  for (std::string ok : {"abc", "3f2a-uuid", "name with space", "..a", "a.b"})
    EXPECT_TRUE(util::validate_id(ok).has_value()) << ok;
  for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", std::string("a\0b", 3), "line\nbreak"})
    EXPECT_FALSE(util::validate_id(bad).has_value()) << bad;
  EXPECT_EQ(util::validate_id("../x").error(), "invalid id: \"../x\"");
}

TEST(Ids, JoinInsideNeverClimbsOut) {
  std::filesystem::path root = "/data/root";
  EXPECT_EQ(util::join_inside(root, "a/b.png").value(), "/data/root/a/b.png");
  EXPECT_EQ(util::join_inside(root, "a/../b").value(), "/data/root/b");
  for (std::string bad : std::vector<std::string>{"../x", "a/../../x", "/etc/passwd", "..", std::string("a\0", 2)})
    EXPECT_FALSE(util::join_inside(root, bad).has_value()) << bad;
  EXPECT_EQ(util::join_id(root, "p1").value(), "/data/root/p1");
  EXPECT_FALSE(util::join_id(root, "..").has_value());
}

TEST(Uuid, VersionFourAndDistinct) {
  auto a = util::uuid_v4(), b = util::uuid_v4();
  EXPECT_TRUE(util::is_uuid_v4(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_FALSE(util::is_uuid_v4("not-a-uuid"));
  EXPECT_FALSE(util::is_uuid_v4("123e4567-e89b-12d3-a456-426614174000"));  // version 1
}
