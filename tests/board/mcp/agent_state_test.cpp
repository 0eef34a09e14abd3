// Agent sessions, consent, the activity log and the canvas bridge, in process
// with the application's clocks replaced.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/core.h>
#include <thread>

#include "agent_fixture.hpp"
#include "modules/board/mcp/activity.hpp"
#include "modules/board/mcp/bridge.hpp"
#include "modules/board/mcp/clients.hpp"
#include "modules/board/mcp/commands.hpp"
#include "modules/board/mcp/consent.hpp"
#include "modules/board/mcp/context.hpp"
#include "util/unicode.hpp"

namespace korvale {
namespace {

namespace mcp = board::mcp;
namespace clients = board::mcp::clients;
namespace consent = board::mcp::consent;
namespace activity = board::mcp::activity;
namespace bridge = board::mcp::bridge;

class AgentStateTest : public testsupport::AppFixture {
 protected:
  std::filesystem::path data() { return testsupport::data_dir_in(home_.root()); }
  // Manual clocks for `app`.
  void manual_clocks(const fw::AppHandle& app) {
    auto& c = mcp::clocks(app);
    c.wall_seconds = [this] { return wall_.load(); };
    c.monotonic = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mono_ns_.load())); };
  }
  void advance_mono(double seconds) { mono_ns_ += static_cast<std::int64_t>(seconds * 1e9); }
  std::atomic<std::uint64_t> wall_{1000};
  std::atomic<std::int64_t> mono_ns_{1'000'000'000'000};
};

Json info(std::string name, std::optional<std::string> version = std::nullopt) {
  Json ci = {{"name", name}};
  if (version) ci["version"] = *version;
  return Json{{"clientInfo", ci}};
}

TEST(AgentSessions, DisplayNames) {
  struct Case {
    Json params;
    std::string name;
  };
  std::vector<Case> cases = {
      {info("Agent A", "1.4.2"), "Agent A"},
      {info("Agent A (via bridge 0.1.29)"), "Agent A (via bridge)"},
      {info("Agent A (via bridge v0.1.29)"), "Agent A (via bridge)"},
      {info("Agent A (via bridge 2.0-rc.1)"), "Agent A (via bridge)"},
      {info("Agent A (via bridge beta)"), "Agent A (via bridge beta)"},
      {info("Agent A (via 0.1.29)"), "Agent A (via 0.1.29)"},
      {info("Agent A (via bridge v)"), "Agent A (via bridge v)"},
      {info("Agent A (via bridge 2.0_1)"), "Agent A (via bridge 2.0_1)"},
      {info("Agent A (via bridge 0.1.29) beta"), "Agent A (via bridge 0.1.29) beta"},
      {info("A (via x) (via y 1.0)"), "A (via x) (via y)"},
      {info(""), ""},
      {Json(nullptr), "Unknown agent"},
      {Json::object(), "Unknown agent"},
      {Json{{"clientInfo", {{"name", 5}}}}, "Unknown agent"},
      {info(std::string(300, 'a')), std::string(256, 'a')},
      {info(std::string(255, 'a') + "é"), std::string(255, 'a')},
  };
  for (auto& c : cases) EXPECT_EQ(clients::display_name(c.params), c.name) << c.params.dump();
}

TEST_F(AgentStateTest, SessionsCountCallsSaturateAndArePrunedAtHalfAnHour) {
  run_app([&](const fw::AppHandle& app) {
    manual_clocks(app);
    clients::register_session(app, "s1", info("Agent A", "1.4.2"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(clients::touch(app, "s1", true));
    EXPECT_TRUE(clients::touch(app, "s1", false));
    auto list = clients::active(app);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].tool_calls, 3u);
    EXPECT_EQ(list[0].version, "1.4.2");
    EXPECT_EQ(list[0].to_json().dump(),
              R"({"session_id":"s1","name":"Agent A","version":"1.4.2","first_seen":1000,"last_seen":1000,"tool_calls":3})");

    clients::ClientSession full = list[0];
    full.tool_calls = 4294967295u;
    clients::insert(app, full);
    EXPECT_TRUE(clients::touch(app, "s1", true));
    EXPECT_EQ(clients::active(app)[0].tool_calls, 4294967295u);

    wall_ = 1000 + 1799;
    EXPECT_EQ(clients::active(app).size(), 1u);
    clients::register_session(app, "s2", info("B"));  // touched at 2799
    wall_ = 2799 + 1;                                   // s1 idle 1800 s
    // An idle session is still known to touch until something prunes.
    auto names = clients::active(app);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].session_id, "s2");
    EXPECT_FALSE(clients::touch(app, "s1", false));
    EXPECT_EQ(clients::name_of(app, "s2"), "B");
    clients::clear(app);
    EXPECT_FALSE(clients::touch(app, "s2", false));
    EXPECT_TRUE(clients::active(app).empty());
  });
}

TEST_F(AgentStateTest, ConsentBlocksExactNamesAndWritesTheFile) {
  run_app([&](const fw::AppHandle& app) {
    testsupport::spit(data() / "board-clients.json", R"({"approved": ["Agent A"]})");
    auto blocked = consent::decide(app, "Agent A", false);
    EXPECT_EQ(blocked, std::vector<std::string>{"Agent A"});
    EXPECT_TRUE(consent::is_blocked(app, "Agent A"));
    for (const char* other : {"agent a", "Agent A ", "Agent A (via bridge)"})
      EXPECT_FALSE(consent::is_blocked(app, other)) << other;
    EXPECT_EQ(testsupport::slurp(data() / "board-clients.json"),
              "{\n  \"approved\": [],\n  \"denied\": [\n    \"Agent A\"\n  ]\n}");
    EXPECT_EQ(named("board://clients-changed").size(), 1u);

    consent::decide(app, "Agent B", false);
    EXPECT_EQ(testsupport::slurp(data() / "board-clients.json"),
              "{\n  \"approved\": [],\n  \"denied\": [\n    \"Agent A\",\n    \"Agent B\"\n  ]\n}");

    // The fixed name: always refused, no decision changes it or writes.
    std::filesystem::remove(data() / "board-clients.json");
    EXPECT_EQ(consent::decide(app, consent::kUnidentified, true), (std::vector<std::string>{"Agent A", "Agent B"}));
    EXPECT_FALSE(std::filesystem::exists(data() / "board-clients.json"));
    EXPECT_TRUE(consent::is_blocked(app, consent::kUnidentified));
    EXPECT_EQ(named("board://clients-changed").size(), 2u);
  });
}

TEST_F(AgentStateTest, ADecisionBeforeAnyStartKeepsEarlierBlocks) {
  testsupport::spit(data() / "board-clients.json", R"({"denied": ["Agent B", "Agent A"]})");
  run_app([&](const fw::AppHandle& app) {
    EXPECT_EQ(consent::decide(app, "Agent C", false), (std::vector<std::string>{"Agent A", "Agent B", "Agent C"}));
  });
}

TEST(AgentConsent, RefusalQuotesTheName) {
  EXPECT_EQ(consent::refusal("a\"b\nc\u0301"),
            "The user has blocked \"a\\\"b\\nc\\u{301}\" from drawing in Korvale. Only the user can change this, "
            "under Board → AI agents.");
  EXPECT_EQ(util::unicode::quote_visible("tab\t\u200bé\x01"), "\"tab\\t\\u{200b}é\\u{1}\"");
  EXPECT_EQ(consent::refusal(consent::kUnidentified),
            "Korvale does not recognise this session — it may have restarted. Reconnect by sending initialize "
            "again, then retry.");
}

TEST_F(AgentStateTest, ActivityKeepsTheNewest500InMemoryAndOnDisk) {
  run_app([&](const fw::AppHandle& app) {
    manual_clocks(app);
    for (int i = 1; i <= 501; ++i) activity::record(app, "A", "tool" + std::to_string(i), std::nullopt, i % 2 == 0);
    activity::flush(app);
    auto file = Json::parse(testsupport::slurp(data() / "board-activity.json"));
    ASSERT_EQ(file.size(), 500u);
    EXPECT_EQ(file[0]["tool"], "tool2");
    EXPECT_EQ(file[0].dump(), R"({"at":1000,"client":"A","tool":"tool2","board_id":null,"allowed":true})");
    auto newest = activity::board_activity(app, std::nullopt);
    ASSERT_EQ(newest.size(), 50u);
    EXPECT_EQ(newest[0].tool, "tool501");
    EXPECT_EQ(activity::board_activity(app, 1000).size(), 500u);
    EXPECT_TRUE(activity::board_activity(app, 0).empty());

    // A flood from many threads: the file ends with the log's newest copy.
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) activity::record(app, "B", fmt::format("t{}-{}", t, i), "b1", true);
      });
    for (auto& t : ts) t.join();
    activity::flush(app);
    auto after = Json::parse(testsupport::slurp(data() / "board-activity.json"));
    ASSERT_EQ(after.size(), 500u);
    auto mem = activity::board_activity(app, 500);
    EXPECT_EQ(after.back()["tool"], mem.front().tool);
    EXPECT_EQ(after.front()["tool"], mem.back().tool);
  });
}

TEST_F(AgentStateTest, ActivityLoadReadsWholeFilesOnly) {
  run_app([&](const fw::AppHandle& app) {
    Json many = Json::array();
    for (int i = 0; i < 600; ++i) many.push_back({{"at", i}, {"client", "A"}, {"tool", "t"}});
    testsupport::spit(data() / "board-activity.json", many.dump());
    activity::load(app);
    EXPECT_EQ(activity::board_activity(app, 1000).size(), 600u);
    EXPECT_TRUE(activity::board_activity(app, 1)[0].allowed);
    testsupport::spit(data() / "board-activity.json", R"([{"client":"A","tool":"t"}])");
    activity::load(app);
    EXPECT_EQ(activity::board_activity(app, 1000).size(), 600u);
    activity::record(app, "A", "t", "b", false);
    EXPECT_EQ(activity::board_activity(app, 1000).size(), 500u);
  });
}

TEST_F(AgentStateTest, RateBudget) {
  run_app([&](const fw::AppHandle& app) {
    manual_clocks(app);
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(bridge::allow_call(app, "A")) << i;
    EXPECT_FALSE(bridge::allow_call(app, "A"));
    EXPECT_TRUE(bridge::allow_call(app, "B")) << "each agent has its own bucket";
    advance_mono(1.0 / 3 + 1e-6);
    EXPECT_TRUE(bridge::allow_call(app, "A"));
    EXPECT_FALSE(bridge::allow_call(app, "A"));
    advance_mono(3600);
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(bridge::allow_call(app, "A")) << i;
    EXPECT_FALSE(bridge::allow_call(app, "A")) << "an idle hour still caps at 30";
  });
}

TEST_F(AgentStateTest, ReportsOfAnotherBoardFailItsPendingRequests) {
  run_app([&](const fw::AppHandle& app) {
    auto a = bridge::insert_pending(app, "ra", "A");
    auto b = bridge::insert_pending(app, "rb", "B");
    bridge::mark_ready(app, std::string("B"));
    auto got = a.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<std::string>(got->value), bridge::kMovedText);
    EXPECT_FALSE(b.ready());
    EXPECT_TRUE(bridge::showing(app, "B")) << "kept even with nobody waiting";
    bridge::deliver(app, "unknown", bridge::Outcome{Json(1)});
    bridge::deliver(app, "rb", bridge::Outcome{Json(2)});
    EXPECT_EQ(std::get<Json>(b.try_recv()->value), Json(2));
    bridge::forget(app, "rb");
    auto c = bridge::insert_pending(app, "rc", "B");
    bridge::mark_ready(app, std::nullopt);
    EXPECT_EQ(std::get<std::string>(c.try_recv()->value), bridge::kMovedText);
    EXPECT_FALSE(bridge::showing(app, "B"));
    EXPECT_EQ(bridge::pending_count(app), 0u);
  });
}

TEST_F(AgentStateTest, BoardLockServesWaitersInArrivalOrder) {
  run_app([&](const fw::AppHandle& app) {
    auto lock = bridge::board_lock(app, "b1");
    EXPECT_EQ(lock, bridge::board_lock(app, "b1"));
    EXPECT_NE(lock, bridge::board_lock(app, "b2"));
    auto first = bridge::BoardLock::acquire(lock);
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i) {
      waiters.emplace_back([&, i] {
        auto g = bridge::BoardLock::acquire(lock);
        std::lock_guard l(mu);
        order.push_back(i);
      });
      // The next waiter starts once this one holds its ticket.
      ASSERT_TRUE(eventually([&] { return lock->queued() == static_cast<std::uint64_t>(i) + 2; }));
    }
    first.release();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  });
}

TEST_F(AgentStateTest, CanvasRepliesThroughTheCommands) {
  run_app([&](const fw::AppHandle& app) {
    auto a = bridge::insert_pending(app, "r1", "b");
    ASSERT_TRUE(mcp::commands::board_mcp_reply(app, "r1", false, std::nullopt, std::nullopt));
    EXPECT_EQ(std::get<std::string>(a.try_recv()->value), "the canvas reported a failure");
    auto b = bridge::insert_pending(app, "r2", "b");
    ASSERT_TRUE(mcp::commands::board_mcp_reply(app, "r2", true, std::nullopt, std::nullopt));
    EXPECT_EQ(std::get<Json>(b.try_recv()->value), Json(nullptr));
    // Late: the request is gone; nothing happens.
    ASSERT_TRUE(mcp::commands::board_mcp_reply(app, "r2", true, Json(5), std::nullopt));
    EXPECT_EQ(bridge::pending_count(app), 0u);
  });
}

}  // namespace
}  // namespace korvale
