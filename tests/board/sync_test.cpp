// The cloud copy of boards against a fake backend on the loopback address.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "board_fixture.hpp"
#include "lib/commands/settings_hooks.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/board/cloud_sync.hpp"
#include "modules/board/crud.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "modules/account/settings/io.hpp"
#include "support/fake_backend.hpp"
#include "util/uuid.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace crud = korvale::board::crud;
namespace bsync = korvale::board::sync;

namespace {

class BoardSync : public BoardFixture {
 protected:
  void configure(fw::Builder& b) override { b.manage<auth::SessionState>(); }
  void SetUp() override {
    BoardFixture::SetUp();
  }
  void TearDown() override {
    net_state::reset_for_tests();
    BoardFixture::TearDown();
  }

  // The stored settings with the copy switched on or off (no side effects).
  void set_sync(const fw::AppHandle& app, bool on) {
    auto path = settings::io::settings_path(app);
    ASSERT_TRUE(path);
    fs::create_directories(path->parent_path());
    spit(*path, Json{{"board_cloud_sync", on}}.dump());
  }
  void sign_in(const fw::AppHandle& app) { auth::store_tokens(app, "tok-1", "refresh-1", account_user); }

  // Waits until `n` calls of `procedure` arrived (bounded), then a little
  // longer, so that a call too many would have arrived too.
  std::vector<TrpcCall> settle(const std::string& procedure, std::size_t n) {
    eventually([&] { return backend.calls(procedure).size() >= n; });
    std::this_thread::sleep_for(150ms);
    return backend.calls(procedure);
  }

  FakeBackend backend;
  const std::string account_user =
      R"({"id":"u1","email":"a@example.com","first_name":"A","last_name":"B","role":"user","avatar":null})";
};

}  // namespace

TEST(BoardSyncDates, CivilDatesInUtc) {
  const std::vector<std::pair<std::uint64_t, std::string>> rows = {
      {0, "1970-01-01T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {UINT64_MAX, "2147485547-12-31T23:59:59Z"},
  };
  for (const auto& [secs, text] : rows) EXPECT_EQ(bsync::utc_timestamp(secs), text) << secs;
}

TEST_F(BoardSync, NothingIsSentWhenOffOrSignedOut) {
  backend.on("board.upsert", [](const TrpcCall&) { return FakeBackend::data({{"board_id", "x"}}); });
  backend.on("board.remove", [](const TrpcCall&) { return FakeBackend::data({{"deleted", true}}); });
  for (bool signed_in : {true, false}) {
    run_on_worker([&](const fw::AppHandle& app) {
      ::testing::internal::CaptureStderr();
      set_sync(app, !signed_in);  // off while signed in; on while signed out
      if (signed_in) sign_in(app);
      else auth::clear_session(app);
      const std::string id = create(app);
      save(app, id, scene_with(1), 1);
      ASSERT_TRUE(crud::rename_board(app, id, "R", clock.fn()));
      ASSERT_TRUE(crud::delete_board(app, id, clock.fn()));
      ASSERT_TRUE(crud::restore_trashed(app, id));
      bsync::push_all(app);
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(backend.calls().empty()) << signed_in;
      EXPECT_EQ(::testing::internal::GetCapturedStderr().find("board sync"), std::string::npos);
    });
  }
}

TEST_F(BoardSync, EverySaveSendsTheWholeBoard) {
  backend.on("board.upsert", [](const TrpcCall& c) { return FakeBackend::data({{"board_id", c.input["board_id"]}}); });
  run_on_worker([&](const fw::AppHandle& app) {
    set_sync(app, true);
    sign_in(app);
    const std::string id = create(app, "Plan \"A\"");
    const std::string scene = R"({"elements":[{"id":"a","text":"say \"hi\""}]})";
    save(app, id, scene, 1);
    auto calls = settle("board.upsert", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].authorization, "Bearer tok-1");
    EXPECT_EQ(calls[0].content_type, "application/json");
    Json expected = Json::object();
    expected["board_id"] = id;
    expected["title"] = "Plan \"A\"";
    expected["scene"] = scene;
    expected["element_count"] = 1;
    expected["version"] = 2;
    expected["updated_at_device"] = "2023-11-14T22:13:20Z";
    EXPECT_EQ(calls[0].raw.body, expected.dump());
    EXPECT_TRUE(calls[0].input["scene"].is_string());

    // A save with unchanged elements sends nothing; a rename and a restore do.
    save(app, id, scene, 1);
    ASSERT_TRUE(crud::rename_board(app, id, "B", clock.fn()));
    EXPECT_EQ(settle("board.upsert", 2).size(), 2u);
    EXPECT_EQ(backend.calls("board.upsert").back().input["title"], "B");
  });
}

TEST_F(BoardSync, DeletesAreSentEvenForBoardsNeverCopied) {
  backend.on("board.remove", [](const TrpcCall&) { return FakeBackend::data({{"deleted", false}}); });
  run_on_worker([&](const fw::AppHandle& app) {
    set_sync(app, true);
    sign_in(app);
    const std::string ghost = util::uuid_v4();
    ASSERT_TRUE(crud::delete_board(app, ghost, clock.fn()));
    auto calls = settle("board.remove", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].raw.body, Json({{"board_id", ghost}}).dump());
    EXPECT_EQ(calls[0].authorization, "Bearer tok-1");

    backend.on("board.remove", [](const TrpcCall&) { return FakeBackend::error("Forbidden", "FORBIDDEN", 403); });
    ::testing::internal::CaptureStderr();
    bsync::remove(app, ghost);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "board sync remove: Forbidden\n");
  });
}

TEST_F(BoardSync, SwitchingTheSettingOnPushesEveryBoardNewestFirstOneAtATime) {
  std::atomic<int> in_flight{0}, most{0};
  backend.on("board.upsert", [&](const TrpcCall& c) {
    int now = ++in_flight;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(40ms);
    --in_flight;
    return FakeBackend::data({{"board_id", c.input["board_id"]}});
  });
  std::vector<std::string> ids;
  run_on_worker([&](const fw::AppHandle& app) {
    sign_in(app);
    for (int i = 0; i < 3; ++i) {
      ids.push_back(create(app));
      clock.advance(10);
    }
    ASSERT_TRUE(crud::rename_board(app, ids[0], "touched", clock.fn()));  // now the newest
  });
  ASSERT_EQ(ids.size(), 3u);
  // That app's run has ended, and with it the rename's own push in the
  // background: it found the setting off (or never ran).
  run_on_worker([&](const fw::AppHandle& app) {
    korvale_lib::commands::install_settings_hooks(app);  // as the program's setup does
    sign_in(app);
    auto doc = settings::io::settings_load(app);
    ASSERT_TRUE(doc);
    doc->board_cloud_sync = true;
    ASSERT_TRUE(settings::io::settings_save(app, *doc));
    auto calls = settle("board.upsert", 3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].input["board_id"], ids[0]);
    EXPECT_EQ(calls[1].input["board_id"], ids[2]);
    EXPECT_EQ(calls[2].input["board_id"], ids[1]);
    EXPECT_EQ(most.load(), 1);
  });
}

TEST_F(BoardSync, FailuresAreLoggedOnceAndUnreadableBoardsSkipped) {
  run_on_worker([&](const fw::AppHandle& app) {
    set_sync(app, true);
    sign_in(app);
    const std::string id = create(app);

    backend.on("board.upsert", [](const TrpcCall&) {
      return HttpResponse{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = R"({"result":{}})"};
    });
    ::testing::internal::CaptureStderr();
    bsync::push(app, id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "board sync: Unexpected tRPC response shape: {\"result\":{}}\n");

    backend.on("board.upsert", [](const TrpcCall&) { return FakeBackend::error("Board too large", "PAYLOAD", 413); });
    ::testing::internal::CaptureStderr();
    bsync::push(app, id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "board sync: Board too large\n");

    backend.on("board.upsert", [](const TrpcCall&) {
      HttpResponse r = FakeBackend::data({{"board_id", "x"}});
      r.delay_head = 5s;  // nothing within the (shortened) time-out
      return r;
    });
    ::testing::internal::CaptureStderr();
    bsync::push(app, id, 300ms);
    const std::string silent = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(silent.starts_with("board sync: network: ")) << silent;
    EXPECT_FALSE(net_state::IS_ONLINE.load());

    const std::size_t before = backend.calls().size();
    fs::remove(dir(id) / "meta.json");
    ::testing::internal::CaptureStderr();
    bsync::push(app, id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(backend.calls().size(), before);
  });
}

TEST_F(BoardSync, TheShellConnectsTheSettingsToThePushOfEveryBoard) {
  run_on_worker([&](const fw::AppHandle& app) {
    EXPECT_EQ(settings::io::board_push_all(app), nullptr);
    korvale_lib::commands::install_settings_hooks(app);
    EXPECT_EQ(settings::io::board_push_all(app), &bsync::spawn_push_all);
  });
}
