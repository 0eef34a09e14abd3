// Paired devices, session history and the remote settings, against a fake
// account backend, signed in.
#include <gtest/gtest.h>

#include <fstream>

#include "modules/account/auth/session.hpp"
#include "modules/remote/signalling/api.hpp"
#include "modules/remote/peer/audio.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/input/input.hpp"
#include "modules/remote/power.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/status.hpp"
#include "modules/account/settings/io.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"

using namespace korvale;
using namespace korvale::remote;
using testsupport::FakeBackend;
using testsupport::TrpcCall;
using namespace std::chrono_literals;

namespace {

Json device_row(Json changes = Json::object()) {
  Json row = {{"device_id", "d1"},      {"device_label", "Studio"},  {"os_version", "14.5"},
              {"app_version", "0.3.0"}, {"display_count", 2},        {"remote_enabled", true},
              {"trusted", false},       {"last_seen_at", "2026-01-01"}, {"online", true}};
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it.value() == "<absent>") row.erase(it.key());
    else row[it.key()] = it.value();
  }
  return row;
}

class Devices : public testsupport::AppFixture {
 protected:
  void configure(fw::Builder& b) override { b.manage<auth::SessionState>(); }
  void SetUp() override {
    AppFixture::SetUp();
    status::reset_for_tests();
    session::reset_for_tests();
    for (auto name : {"remote.updateDevice", "remote.removeDevice", "remote.endSession"})
      backend_.on(name, [this](const TrpcCall& c) {
        if (!backend_.authorized(c)) return FakeBackend::unauthorized();
        return FakeBackend::data(Json::object());
      });
  }
  void TearDown() override {
    host_app::APP.reset();
    power::release_all();
    status::reset_for_tests();
    session::reset_for_tests();
    AppFixture::TearDown();
  }
  template <class F>
  auto signed_in(const fw::AppHandle& app, F fn) {
    backend_.sign_in(app);
    return on_worker(app, fn);
  }
  testsupport::AccountBackend backend_;
};

}  // namespace

TEST_F(Devices, SessionPagesAreClampedAndDefaulted) {
  backend_.on("remote.listSessions", [](const TrpcCall&) { return FakeBackend::data(Json::array()); });
  run_app([&](const fw::AppHandle& app) {
    struct Row {
      std::optional<std::uint32_t> limit, cursor;
      Json sent;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, {{"limit", 25}, {"cursor", 0}}},
        {0, 7, {{"limit", 1}, {"cursor", 7}}},
        {500, std::nullopt, {{"limit", 100}, {"cursor", 0}}},
        {100, 3, {{"limit", 100}, {"cursor", 3}}},
    };
    backend_.sign_in(app);
    for (const auto& r : rows) {
      auto out = on_worker(app, [&] { return api::remote_sessions_list(app, r.limit, r.cursor); });
      ASSERT_TRUE(out) << out.error();
      EXPECT_TRUE(out->empty());
      auto call = backend_.calls("remote.listSessions").back();
      EXPECT_EQ(call.method, "GET");
      EXPECT_EQ(call.input.dump(), r.sent.dump());
    }
  });
}

TEST_F(Devices, UpdateSendsOnlyWhatWasGivenAndStopsHostingForThisMacOnly) {
  run_app([&](const fw::AppHandle& app) {
    host_app::APP.set(fw::WeakAppHandle(app));
    backend_.sign_in(app);
    auto update = [&](std::string id, std::optional<std::string> label, std::optional<bool> enabled) {
      return on_worker(app, [&] { return api::remote_device_update(app, id, label, enabled, std::nullopt); });
    };
    ASSERT_TRUE(update("d1", std::nullopt, std::nullopt));
    EXPECT_EQ(backend_.calls("remote.updateDevice").back().input.dump(), R"({"device_id":"d1"})");
    EXPECT_EQ(backend_.calls("remote.updateDevice").back().method, "POST");
    ASSERT_TRUE(update("d1", "", true));
    EXPECT_EQ(backend_.calls("remote.updateDevice").back().input.dump(),
              R"({"device_id":"d1","device_label":"","remote_enabled":true})");

    // Hosting on this Mac, registered as "me".
    ASSERT_TRUE(settings::io::update(app, [](auto cur) {
      cur->remote_enabled = true;
      return cur;
    }));
    status::set_device("me", std::nullopt, std::nullopt);
    status::set_enabled(true);
    status::set_hosting(true);
    power::apply(true);
    clear_events();
    // Another Mac, or switching this one on: nothing local.
    ASSERT_TRUE(update("other", std::nullopt, false));
    ASSERT_TRUE(update("me", std::nullopt, true));
    EXPECT_TRUE(named("settings://changed").empty());
    EXPECT_TRUE(status::snapshot().hosting);
    EXPECT_TRUE(power::is_held());

    ASSERT_TRUE(update("me", std::nullopt, false));
    EXPECT_EQ(named("settings://changed").size(), 1u);
    EXPECT_FALSE(settings::io::settings_load(app)->remote_enabled);
    auto s = status::snapshot();
    EXPECT_FALSE(s.hosting);
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(power::is_held());
    auto published = named("remote://status");
    ASSERT_FALSE(published.empty());
    EXPECT_FALSE(published.back().payload["enabled"].get<bool>());
  });
}

TEST_F(Devices, RemovingBeforeThisMacRegisteredNeverStopsHosting) {
  run_app([&](const fw::AppHandle& app) {
    backend_.sign_in(app);
    status::set_hosting(true);
    ASSERT_TRUE(on_worker(app, [&] { return api::remote_device_remove(app, "me"); }));
    EXPECT_EQ(backend_.calls("remote.removeDevice").back().input.dump(), R"({"device_id":"me"})");
    EXPECT_TRUE(status::snapshot().hosting);
    EXPECT_FALSE(api::is_this_mac("me"));
    status::set_device("me", std::nullopt, std::nullopt);
    EXPECT_TRUE(api::is_this_mac("me"));
    EXPECT_FALSE(api::is_this_mac("me "));
    ASSERT_TRUE(on_worker(app, [&] { return api::remote_device_remove(app, "me"); }));
    EXPECT_FALSE(status::snapshot().hosting);
  });
}

TEST_F(Devices, RepliesAreReadStrictlyAndWrittenWithEveryKey) {
  Json devices, sessions, active, updated, cleared;
  backend_.on("remote.listDevices", [&](const TrpcCall&) { return FakeBackend::data(devices); });
  backend_.on("remote.listSessions", [&](const TrpcCall&) { return FakeBackend::data(sessions); });
  backend_.on("remote.activeSession", [&](const TrpcCall&) { return FakeBackend::data(active); });
  backend_.on("remote.updateDevice", [&](const TrpcCall&) { return FakeBackend::data(updated); });
  backend_.on("remote.clearSessions", [&](const TrpcCall&) { return FakeBackend::data(cleared); });
  run_app([&](const fw::AppHandle& app) {
    backend_.sign_in(app);
    devices = Json::array({device_row({{"os_version", "<absent>"}}), device_row({{"os_version", nullptr}})});
    auto list = on_worker(app, [&] { return api::remote_devices_list(app); });
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    for (const auto& d : *list) {
      Json j = d.to_json();
      EXPECT_EQ(j["os_version"], nullptr);
      EXPECT_EQ(j.begin().key(), "device_id");
      EXPECT_EQ(j.size(), 9u);
    }
    devices = Json::array({device_row(), device_row({{"last_seen_at", "<absent>"}})});
    auto broken = on_worker(app, [&] { return api::remote_devices_list(app); });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("listDevices: decode data: ", 0), 0u) << broken.error();
    EXPECT_NE(broken.error().find("last_seen_at"), std::string::npos) << broken.error();
    devices = Json::array({device_row({{"display_count", -1}})});
    EXPECT_FALSE(on_worker(app, [&] { return api::remote_devices_list(app); }));

    sessions = Json::array({{{"session_id", "s1"},
                             {"device_id", "d1"},
                             {"device_label", "Studio"},
                             {"started_at", "t0"},
                             {"duration_ms", -5},
                             {"live", true},
                             {"bytes_relayed", 10},
                             {"snip_count", 2},
                             {"extra", "dropped"}}});
    auto ss = on_worker(app, [&] { return api::remote_sessions_list(app, std::nullopt, std::nullopt); });
    ASSERT_TRUE(ss) << ss.error();
    EXPECT_EQ(ss->at(0).to_json().dump(),
              R"({"session_id":"s1","device_id":"d1","device_label":"Studio","started_at":"t0","ended_at":null,)"
              R"("ended_by":null,"duration_ms":-5,"live":true,"viewer_ip":null,"viewer_user_agent":null,)"
              R"("bytes_relayed":10,"snip_count":2})");

    active = nullptr;
    auto none = on_worker(app, [&] { return api::remote_active_session(app); });
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    active = {{"session_id", "s1"}, {"device_id", "d1"}, {"started_at", "t0"}, {"viewer_connected", true},
              {"bytes_relayed", 0}};
    auto live = on_worker(app, [&] { return api::remote_active_session(app); });
    ASSERT_TRUE(live && *live);
    EXPECT_EQ((*live)->to_json().dump(),
              R"({"session_id":"s1","device_id":"d1","device_label":null,"started_at":"t0","viewer_ip":null,)"
              R"("viewer_user_agent":null,"viewer_connected":true,"bytes_relayed":0})");

    for (Json bad : {Json(nullptr), Json::array(), Json("ok")}) {
      updated = bad;
      auto r = on_worker(app, [&] { return api::remote_device_update(app, "d1", std::nullopt, std::nullopt, std::nullopt); });
      ASSERT_FALSE(r) << bad.dump();
      EXPECT_EQ(r.error().rfind("updateDevice: decode data: ", 0), 0u) << r.error();
    }
    cleared = {{"removed", 3}, {"more", true}};
    EXPECT_EQ(on_worker(app, [&] { return api::remote_sessions_clear(app); }), Result<std::uint32_t>(3u));
    EXPECT_EQ(backend_.calls("remote.clearSessions").back().method, "POST");
  });
}

TEST_F(Devices, UnauthorizedRefreshRulesAndNetworkFailures) {
  run_app([&](const fw::AppHandle& app) {
    // The refresh finds no session: signed out once, the first error answered.
    backend_.sign_in(app);
    backend_.expire_access();
    backend_.on("auth.refreshToken", [](const TrpcCall&) { return FakeBackend::unauthorized(); });
    backend_.on("remote.listDevices", [](const TrpcCall&) { return FakeBackend::error("first", "UNAUTHORIZED", 401); });
    auto r = on_worker(app, [&] { return api::remote_devices_list(app); });
    EXPECT_EQ(r.error(), "listDevices: first");
    EXPECT_EQ(named("auth://signed-out").size(), 1u);
    EXPECT_FALSE(auth::access_token(app));
  });
  clear_events();
  testsupport::AccountBackend fresh;
  int calls = 0;
  fresh.on("remote.endSession", [&](const TrpcCall&) {
    ++calls;
    return FakeBackend::error(calls == 1 ? "first" : "second", "UNAUTHORIZED", 401);
  });
  run_app([&](const fw::AppHandle& app) {
    fresh.sign_in(app);
    auto r = on_worker(app, [&] { return api::remote_session_end(app, "s1"); });
    EXPECT_EQ(r.error(), "endSession: second");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fresh.refreshes(), 1);
    EXPECT_TRUE(named("auth://signed-out").empty());

    ::setenv("KORVALE_BACKEND_URL", "http://127.0.0.1:9", 1);
    auto down = on_worker(app, [&] { return api::remote_sessions_clear(app); });
    ::setenv("KORVALE_BACKEND_URL", fresh.url().c_str(), 1);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().rfind("clearSessions: network: ", 0), 0u) << down.error();
  });
}

TEST_F(Devices, EndingTheSessionClearsTheViewerAtOnce) {
  run_app([&](const fw::AppHandle& app) {
    host_app::APP.set(fw::WeakAppHandle(app));
    backend_.sign_in(app);
    status::set_viewer(true);
    status::flush();
    clear_events();
    ASSERT_TRUE(on_worker(app, [&] { return api::remote_session_end(app, "s1"); }));
    EXPECT_EQ(backend_.calls("remote.endSession").back().input.dump(), R"({"session_id":"s1"})");
    auto published = named("remote://status");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["viewer"], nullptr);
  });
}

TEST_F(Devices, SettingsApplyReachesTheRunningSession) {
  run_app([&](const fw::AppHandle& app) {
    host_app::APP.set(fw::WeakAppHandle(app));
    ASSERT_TRUE(settings::io::update(app, [](auto cur) {
      cur->remote_paste_delay_ms = 250;
      cur->remote_follow_cursor = false;
      cur->remote_share_audio = true;
      cur->remote_enabled = false;
      return cur;
    }));
    auto [ctl, commands] = session::display_channel();
    session::set_control(ctl);
    power::apply(true);
    audio::flags_of(app)->SHARING = false;
    ASSERT_TRUE(on_worker(app, [&] { return api::remote_settings_apply(app); }));
    EXPECT_EQ(input::state_of(app)->PASTE_DELAY_MS.load(), 250u);
    auto s = status::snapshot();
    EXPECT_EQ(s.paste_delay_ms, 250u);
    EXPECT_FALSE(s.follow_cursor);
    EXPECT_TRUE(audio::flags_of(app)->SHARING.load());
    EXPECT_FALSE(power::is_held());
    // The running session's display thread hears both switches.
    std::set<std::string> seen;
    for (int i = 0; i < 2; ++i) {
      auto cmd = commands.receiver().recv_for(2s);
      ASSERT_TRUE(cmd);
      auto& c = std::get<session::Client>(*cmd);
      seen.insert(std::string(protocol::tag_of(c.message)));
      if (auto* f = std::get_if<protocol::client::SetFollowCursor>(&c.message)) {
        EXPECT_FALSE(f->enabled);
      }
      if (auto* a = std::get_if<protocol::client::SetShareAudio>(&c.message)) {
        EXPECT_TRUE(a->enabled);
      }
      c.reply.send(std::nullopt);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"set_follow_cursor", "set_share_audio"}));

    // An unreadable settings file: its error, nothing applied.
    auto file = *app.app_data_dir() / "settings.json";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    input::testing::set_paste_delay(app, 7);
    auto r = on_worker(app, [&] { return api::remote_settings_apply(app); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("read settings: ", 0), 0u) << r.error();
    EXPECT_EQ(input::state_of(app)->PASTE_DELAY_MS.load(), 7u);
  });
}
