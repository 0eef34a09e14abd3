// The account session: cold load, refresh on 401, concurrency, and the
// account commands over it.
#include <gtest/gtest.h>

#include <thread>

#include "modules/account/auth/account.hpp"
#include "modules/account/auth/pairing.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/account/secrets/secrets.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;

namespace {

class Session : public AppFixture {
 protected:
  void configure(fw::Builder& b) override {
    b.manage<auth::PairingState>();
    b.manage<auth::SessionState>();
  }
  // The stored entry, read straight from the secrets file.
  std::optional<std::string> stored(const fw::AppHandle& app, std::string_view key) {
    auto r = secrets::get_key(app, key);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  AccountBackend account;
};

}  // namespace

TEST_F(Session, ColdLoadOnceAndSurvivingARestart) {
  run_on_worker([&](const fw::AppHandle& app) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(auth::access_token(app), std::nullopt);
    EXPECT_EQ(auth::cached_user_json(app), std::nullopt);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[auth] cold-load: refresh_token=false, user=false\n");
    account.sign_in(app);
  });
  run_on_worker([&](const fw::AppHandle& app) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(auth::access_token(app), account.access_token());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[auth] cold-load: refresh_token=true, user=true\n");
  });
}

TEST_F(Session, A401RefreshesOnceRepeatsOnceAndPersists) {
  run_on_worker([&](const fw::AppHandle& app) {
    account.user["avatar"] = "https://img/a.png";
    account.sign_in(app);
    account.expire_access();
    auto list = auth::auth_list_sessions(app);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(account.refreshes(), 1);
    auto calls = account.calls("auth.listSessions");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].authorization, "Bearer " + account.access_token());
    auto refresh = account.calls("auth.refreshToken");
    EXPECT_FALSE(refresh[0].authorization);
    EXPECT_EQ(refresh[0].input, (Json{{"userId", "u1"}, {"refreshToken", "refresh-1"}}));
    EXPECT_EQ(stored(app, auth::kAccessKey), account.access_token());
    EXPECT_EQ(stored(app, auth::kRefreshKey), account.refresh_token());
    // The refresh answer has no avatar: the stored one is kept.
    auto user = auth::parse_user(*stored(app, auth::kUserKey));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->avatar, "https://img/a.png");

    // The repeated call answering 401 again is the answer: no second refresh.
    account.on("auth.listSessions", [](const TrpcCall&) { return FakeBackend::unauthorized(); });
    auto again = auth::auth_list_sessions(app);
    EXPECT_EQ(again, Result<std::vector<auth::SessionInfo>>(fail("UNAUTHORIZED")));
    EXPECT_EQ(account.refreshes(), 2);
    EXPECT_TRUE(auth::access_token(app));
  });
  EXPECT_TRUE(named("auth://signed-out").empty());
}

TEST_F(Session, ConcurrentUnauthorizedCallsShareOneRefresh) {
  run_on_worker([&](const fw::AppHandle& app) {
    account.sign_in(app);
    account.expire_access();
    account.refresh_delay = 200ms;
    std::vector<std::thread> callers;
    std::vector<Result<std::vector<auth::SessionInfo>>> results(4, fail("not run"));
    for (int i = 0; i < 4; ++i) callers.emplace_back([&, i] { results[i] = auth::auth_list_sessions(app); });
    for (auto& t : callers) t.join();
    for (auto& r : results) EXPECT_TRUE(r) << r.error();
    // The refresh token rotates: a second refresh would have been refused.
    EXPECT_EQ(account.refreshes(), 1);
    EXPECT_EQ(auth::access_token(app), account.access_token());
  });
  EXPECT_TRUE(named("auth://signed-out").empty());
}

TEST_F(Session, ASignOutDuringARefreshLeavesNoSession) {
  run_on_worker([&](const fw::AppHandle& app) {
    account.sign_in(app);
    account.expire_access();
    account.refresh_delay = 300ms;
    std::thread caller([&] { (void)auth::auth_list_sessions(app); });
    ASSERT_TRUE(eventually([&] { return !account.calls("auth.refreshToken").empty(); }));
    auth::clear_session(app);
    caller.join();
    EXPECT_EQ(auth::access_token(app), std::nullopt);
    EXPECT_EQ(stored(app, auth::kAccessKey), std::nullopt);
    EXPECT_EQ(stored(app, auth::kRefreshKey), std::nullopt);
    EXPECT_EQ(stored(app, auth::kUserKey), std::nullopt);
  });
}

TEST_F(Session, RefreshFailuresKeepOrEndTheSession) {
  run_on_worker([&](const fw::AppHandle& app) {
    account.sign_in(app);
    const auto token = auth::access_token(app);
    account.expire_access();
    // The refresh cannot reach the backend: the 401 is the answer, the session stays.
    account.on("auth.refreshToken", [](const TrpcCall&) { return HttpResponse{.drop = true}; });
    EXPECT_EQ(auth::auth_list_sessions(app).error(), "UNAUTHORIZED");
    EXPECT_EQ(auth::access_token(app), token);
    // An answer without a refresh token cannot be read: the session stays.
    account.on("auth.refreshToken", [](const TrpcCall&) {
      return FakeBackend::data({{"id", "u1"}, {"email", "e"}, {"first_name", "f"}, {"last_name", "l"},
                                {"role", "r"}, {"access_token", "a"}});
    });
    EXPECT_EQ(auth::refresh_session(app).error(), "decode data: missing field `refresh_token`");
    EXPECT_EQ(auth::access_token(app), token);
    // A stored user that cannot be read.
    auth::store_tokens(app, *token, "r", "{not json");
    EXPECT_TRUE(auth::refresh_session(app).error().starts_with("parse stored user: "));
  });
  EXPECT_TRUE(named("auth://signed-out").empty());
  clear_events();
  run_on_worker([&](const fw::AppHandle& app) {
    // Rejected refresh: the session ends and the front end is told.
    account.sign_in(app);
    account.expire_access();
    account.on("auth.refreshToken", [](const TrpcCall&) { return FakeBackend::unauthorized(); });
    EXPECT_EQ(auth::auth_list_sessions(app).error(), "UNAUTHORIZED");
    EXPECT_EQ(auth::access_token(app), std::nullopt);
    EXPECT_EQ(stored(app, auth::kRefreshKey), std::nullopt);
  });
  ASSERT_EQ(named("auth://signed-out").size(), 1u);
  EXPECT_EQ(named("auth://signed-out")[0].payload, Json(nullptr));
}

TEST_F(Session, AccountCommands) {
  run_on_worker([&](const fw::AppHandle& app) {
    // Nobody signed in: null, without a request.
    EXPECT_EQ(auth::auth_get_session(app), Result<Json>(Json(nullptr)));
    EXPECT_TRUE(account.calls().empty());
    // A stored user without an avatar reads with avatar null.
    auth::store_tokens(app, "a", "r", R"({"id":"u","email":"e","first_name":"f","last_name":"l","role":"x"})");
    EXPECT_EQ(auth::auth_get_session(app)->dump(),
              R"({"id":"u","email":"e","first_name":"f","last_name":"l","role":"x","avatar":null})");
    auth::store_tokens(app, "a", "r", R"({"id":"u"} trailing)");
    EXPECT_TRUE(auth::auth_get_session(app).error().starts_with("parse stored user: "));

    account.sign_in(app);
    auto list = auth::auth_list_sessions(app);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const std::string expected =
        R"x({"id":"s1","device_label":"Korvale Desktop (Linux)","location":null,)x"
        R"x("created_at":"2026-01-01T00:00:00Z","last_used_at":"2026-01-02T00:00:00Z","current":true})x";
    EXPECT_EQ((*list)[0].to_json().dump(), expected);
    EXPECT_EQ(auth::auth_revoke_session(app, "nope"), Result<void>(fail("Session not found")));
    EXPECT_TRUE(auth::auth_revoke_session(app, "s1"));
    EXPECT_EQ(account.calls("auth.revokeSession").back().input, (Json{{"sessionId", "s1"}}));

    account.on("auth.listSessions", [](const TrpcCall&) {
      return FakeBackend::data(Json::array({{{"id", "s1"}, {"last_used_at", "t"}, {"current", false}},
                                            {{"id", "s2"}, {"last_used_at", "t"}}}));
    });
    EXPECT_EQ(auth::auth_list_sessions(app).error(), "decode data: missing field `current`");

    // Signing out: the logout goes out with the bearer; locally cleared; one event.
    const std::string token = account.access_token();
    EXPECT_TRUE(auth::auth_sign_out(app));
    EXPECT_EQ(account.calls("auth.logout").back().authorization, "Bearer " + token);
    EXPECT_EQ(auth::auth_get_session(app), Result<Json>(Json(nullptr)));
  });
  EXPECT_EQ(named("auth://signed-out").size(), 1u);
  clear_events();

  run_on_worker([&](const fw::AppHandle& app) {
    // The logout answers 401 and no refresh is possible: the wrapper and the
    // command each sign out.
    auth::store_tokens(app, "stale", "", account.user.dump());
    EXPECT_TRUE(auth::auth_sign_out(app));
    // Offline: still signed out locally.
    account.sign_in(app);
    ::setenv("KORVALE_BACKEND_URL", "http://127.0.0.1:1", 1);
    EXPECT_TRUE(auth::auth_sign_out(app));
    EXPECT_EQ(auth::access_token(app), std::nullopt);
    ::setenv("KORVALE_BACKEND_URL", account.url().c_str(), 1);
  });
  EXPECT_EQ(named("auth://signed-out").size(), 3u);
}
