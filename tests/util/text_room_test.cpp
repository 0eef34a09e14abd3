#include <gtest/gtest.h>

#include "util/text_room.hpp"

namespace korvale::util {
namespace {

std::string with_room(std::size_t n) {
  std::string s;
  s.reserve(n);
  s = "some text";
  return s;
}

// Room is handed out smallest-fitting first, emptied; what is too small or
// too large to be worth keeping, or beyond the count kept, is let go.
TEST(TextRoom, KeepsAFewLargeBuffersAndHandsOutTheSmallestThatFits) {
  TextRoom room;
  EXPECT_LT(room.take(100).capacity(), 100u);
  room.give(with_room(TextRoom::MIN_BYTES / 2));
  room.give(with_room(TextRoom::MAX_BYTES + 1));
  EXPECT_EQ(room.kept(), 0u);

  room.give(with_room(4u << 20));
  room.give(with_room(2u << 20));
  room.give(with_room(1u << 20));  // smaller than both kept: let go
  EXPECT_EQ(room.kept(), 2u);
  std::string a = room.take(1u << 20);
  EXPECT_GE(a.capacity(), 2u << 20);
  EXPECT_LT(a.capacity(), 4u << 20);
  EXPECT_TRUE(a.empty());
  EXPECT_LT(room.take(8u << 20).capacity(), 8u << 20);  // none that large: no room
  room.give(with_room(8u << 20));  // beside the 4 MiB one
  EXPECT_GE(room.take(5u << 20).capacity(), 8u << 20);
  EXPECT_GE(room.take(3u << 20).capacity(), 4u << 20);
  EXPECT_EQ(room.kept(), 0u);
}

}  // namespace
}  // namespace korvale::util
