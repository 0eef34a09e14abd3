#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "modules/account/net_state/net_state.hpp"

using namespace korvale;

namespace {
struct NetStateFixture : ::testing::Test {
  void SetUp() override { net_state::reset_for_tests(); }
  void TearDown() override { net_state::reset_for_tests(); }
};
}  // namespace

TEST_F(NetStateFixture, ReportsChangeTheFlagAndAnnounceOnlyChanges) {
  EXPECT_EQ(net_state::net_state_get().to_json().dump(), R"({"is_online":true,"last_changed_at_ms":0})");

  auto app = fw::Builder().build({});
  ASSERT_TRUE(app.has_value());
  std::vector<Json> events;
  app->handle().listen("net://changed", [&](const Json& p) { events.push_back(p); });

  // Before the handle is registered: recorded, never announced (not even later).
  net_state::set_online(false);
  EXPECT_FALSE(net_state::IS_ONLINE.load());
  int64_t first = net_state::LAST_CHANGED_AT_MS.load();
  EXPECT_GT(first, 0);
  net_state::APP_HANDLE.set(app->handle());
  EXPECT_TRUE(events.empty());

  net_state::set_online(true);
  for (int i = 0; i < 6; ++i) net_state::set_online(false);
  net_state::set_online(true);  // true while online below: nothing
  net_state::set_online(true);

  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["is_online"], true);
  EXPECT_EQ(events[1]["is_online"], false);
  EXPECT_EQ(events[2]["is_online"], true);
  EXPECT_EQ(events[2].begin().key(), "is_online");  // key order of the record
  EXPECT_GE(events[2]["last_changed_at_ms"].get<int64_t>(), first);
  EXPECT_EQ(net_state::net_state_get().last_changed_at_ms, events[2]["last_changed_at_ms"].get<int64_t>());
}
