// The per-board lock table: bounded by the boards in use, never by the
// boards ever locked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/board/locks.hpp"

using namespace korvale::board;

TEST(BoardLocks, UnusedEntriesGoAndHeldOnesStay) {
  locks::LockMap map;
  auto held = map.entry("held");
  std::unique_lock hold(*held);
  for (int i = 0; i < 10000; ++i) (void)map.entry("board-" + std::to_string(i));
  EXPECT_LT(map.size(), 200u);
  // The held board keeps its one mutex: a second caller waits on the same one.
  EXPECT_EQ(map.entry("held"), held);
  EXPECT_FALSE(map.entry("held")->try_lock());
}
