// Switching remote hosting on and off through the program's socket, against
// a fake account backend and a fake hub, signed in as a user would be.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "modules/remote/commands.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_hub.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLayout =
    R"([{"id":1,"x":0,"y":0,"width":1512,"height":982},{"id":2,"x":1512,"y":0,"width":1920,"height":1080}])";

class HostingSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.on("remote.registerDevice", [this](const TrpcCall& c) {
      if (!backend_.authorized(c)) return FakeBackend::unauthorized();
      return FakeBackend::data({{"device_id", "dev-1"}, {"remote_enabled", true}});
    });
    backend_.on("remote.iceServers", [](const TrpcCall&) {
      return FakeBackend::data({{"ice_servers", {{{"urls", {"stun:stun.example:3478"}}}}}});
    });
    hub_.set_script([this](websocket::stream<tcp::socket>& ws) {
      ++connections_;
      {
        auto hello = read_text(ws);
        std::lock_guard lock(mu_);
        hellos_.push_back(hello);
      }
      ws.text(true);
      ws.write(asio::buffer(std::string(R"({"t":"hello_ok","role":"hub"})")));
      beast::error_code ec;
      for (;;) {
        beast::flat_buffer b;
        ws.read(b, ec);
        if (ec) return;
      }
    });
    ::setenv("KORVALE_HUB_URL", hub_.base_url().c_str(), 1);
    ::setenv("KORVALE_SCREEN_LAYOUT", kLayout, 1);
    ::setenv("KORVALE_REMOTE_PROBE", "127.0.0.1:9", 1);
    ::setenv("KORVALE_BROWSER", "/bin/true", 1);
  }
  void TearDown() override {
    for (const char* v : {"KORVALE_HUB_URL", "KORVALE_SCREEN_LAYOUT", "KORVALE_REMOTE_PROBE", "KORVALE_BROWSER"})
      ::unsetenv(v);
  }

  Json call(SocketClient& c, const std::string& command, Json args = Json::object()) {
    const int id = ++next_id_;
    c.send(Json{{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}});
    auto reply = c.next_matching("id", id, 30s);
    EXPECT_TRUE(reply) << command;
    return reply ? *reply : Json();
  }
  Json status(SocketClient& c) { return call(c, "remote_status_get")["ok"]; }
  bool status_until(SocketClient& c, const std::function<bool(const Json&)>& pred) {
    for (int i = 0; i < 100; ++i) {
      if (pred(status(c))) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  void sign_in(SocketClient& c) {
    auto begun = call(c, "auth_begin_signin");
    ASSERT_TRUE(begun.contains("ok")) << begun.dump();
    auto done = call(c, "auth_exchange_pairing", {{"code", begun["ok"]["code"]}});
    ASSERT_TRUE(done.contains("ok")) << done.dump();
  }

  TempHome home_;
  AccountBackend backend_;
  FakeHub hub_;
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::string> hellos_;
  int next_id_ = 0;
};

}  // namespace

TEST_F(HostingSocket, EnableStreamsEveryDisplayPauseAndStop) {
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  // Launched with hosting off: nothing registers.
  EXPECT_TRUE(backend_.calls("remote.registerDevice").empty());
  EXPECT_FALSE(status(*c)["enabled"].get<bool>());

  // Signed out: registration answers for itself.
  EXPECT_EQ(call(*c, "remote_set_enabled", {{"enabled", true}})["error"], "not signed in");
  EXPECT_FALSE(status(*c)["hosting"].get<bool>());

  sign_in(*c);
  auto on = call(*c, "remote_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.contains("ok")) << on.dump();
  EXPECT_EQ(on["ok"], nullptr);
  // The ICE servers are fetched once the signalling link is up.
  ASSERT_TRUE(status_until(*c, [](const Json& s) { return s["socket"] == "connected" && s["ice_server_count"] == 1; }))
      << status(*c).dump();
  Json s = status(*c);
  EXPECT_TRUE(s["enabled"].get<bool>());
  EXPECT_TRUE(s["hosting"].get<bool>());
  EXPECT_EQ(s["device_id"], "dev-1");
  EXPECT_TRUE(s["keeping_awake"].get<bool>());
  EXPECT_EQ(s["ice_server_count"], 1);
  Json expected = Json::array();
  expected.push_back({{"ordinal", 0}, {"display_id", 1}, {"width", 1512.0}, {"height", 982.0}, {"is_primary", true},
                      {"mode", "focus"}, {"fps", 24}, {"bitrate_bps", 5741568}, {"ceiling_bps", 5741568}});
  expected.push_back({{"ordinal", 1}, {"display_id", 2}, {"width", 1920.0}, {"height", 1080.0}, {"is_primary", false},
                      {"mode", "thumb"}, {"fps", 1}, {"bitrate_bps", 150000}, {"ceiling_bps", 150000}});
  EXPECT_EQ(s["displays"], expected);
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(hellos_.size(), 1u);
    EXPECT_EQ(Json::parse(hellos_[0])["t"], "hello");
    EXPECT_EQ(Json::parse(hellos_[0])["device_id"], "dev-1");
  }

  // A second enable registers again and keeps the running session.
  EXPECT_EQ(call(*c, "remote_set_enabled", {{"enabled", true}})["ok"], nullptr);
  EXPECT_EQ(backend_.calls("remote.registerDevice").size(), 2u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(connections_.load(), 1);

  EXPECT_EQ(call(*c, "remote_display_set_paused", {{"ordinal", 1}, {"paused", true}})["ok"], nullptr);
  ASSERT_TRUE(status_until(*c, [](const Json& s) { return s["displays"].size() == 2 && s["displays"][1]["mode"] == "off"; }));

  EXPECT_EQ(call(*c, "remote_stop")["ok"], nullptr);
  s = status(*c);
  EXPECT_FALSE(s["hosting"].get<bool>());
  EXPECT_EQ(s["socket"], "idle");
  EXPECT_EQ(s["displays"], Json::array());
  EXPECT_FALSE(s["keeping_awake"].get<bool>());
  // Again, with no session: the same answer.
  EXPECT_EQ(call(*c, "remote_stop")["ok"], nullptr);
  EXPECT_EQ(call(*c, "remote_set_enabled", {{"enabled", false}})["ok"], nullptr);
  EXPECT_FALSE(status(*c)["enabled"].get<bool>());

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
}

TEST_F(HostingSocket, EnabledAtLaunchRegistersAndHosts) {
  // The first run signs in and switches hosting on in the settings.
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  sign_in(*c);
  auto saved = call(*c, "settings_load");
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  Json settings = saved["ok"];
  settings["remote_enabled"] = true;
  ASSERT_TRUE(call(*c, "settings_save", {{"settings", settings}}).contains("ok"));
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);

  Proc q = spawn(korvale_bin());
  read_until(q.err, "ready");
  auto d = connect_when_ready();
  ASSERT_TRUE(d);
  ASSERT_TRUE(status_until(*d, [](const Json& s) { return s["hosting"] == true && s["socket"] == "connected"; }))
      << status(*d).dump();
  EXPECT_TRUE(status(*d)["enabled"].get<bool>());
  EXPECT_FALSE(backend_.calls("remote.registerDevice").empty());
  ::kill(q.pid, SIGTERM);
  EXPECT_EQ(wait_exit(q.pid), 0);
}

TEST(LocalAddress, TheProbeChoosesTheInterfaceAndFailuresGiveTheUnspecifiedAddress) {
  struct Row {
    const char* probe;
    const char* address;
  };
  for (const Row& r : {Row{"127.0.0.1:9", "127.0.0.1"}, Row{"not an address", "0.0.0.0"}, Row{"127.0.0.1:0", "0.0.0.0"},
                       Row{"127.0.0.1:70000", "0.0.0.0"}}) {
    ::setenv("KORVALE_REMOTE_PROBE", r.probe, 1);
    EXPECT_EQ(remote::commands::local_ip(), r.address) << r.probe;
  }
  ::unsetenv("KORVALE_REMOTE_PROBE");
  ::setenv("KORVALE_HUB_URL", "http://127.0.0.1:5", 1);
  EXPECT_EQ(remote::commands::hub_base_url(), "http://127.0.0.1:5");
  ::unsetenv("KORVALE_HUB_URL");
  EXPECT_EQ(remote::commands::hub_base_url(), "https://api.korvale.app");
}

TEST_F(HostingSocket, DeviceCommandsRejectBadArgumentsBeforeAnyRequest) {
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  sign_in(*c);
  const auto before = backend_.calls().size();
  struct Row {
    const char* command;
    Json args;
  };
  for (const Row& r : {Row{"remote_device_update", Json::object()}, Row{"remote_device_update", {{"deviceId", 5}}},
                       Row{"remote_device_remove", Json::object()}, Row{"remote_session_end", {{"sessionId", true}}},
                       Row{"remote_sessions_list", {{"limit", "ten"}}}}) {
    auto reply = call(*c, r.command, r.args);
    ASSERT_TRUE(reply.contains("error")) << r.command << reply.dump();
    EXPECT_NE(reply["error"].get<std::string>().find("invalid args"), std::string::npos) << reply.dump();
  }
  EXPECT_EQ(backend_.calls().size(), before);
  backend_.on("remote.listSessions", [](const TrpcCall&) { return FakeBackend::data(Json::array()); });
  EXPECT_EQ(call(*c, "remote_sessions_list", {{"limit", nullptr}, {"cursor", nullptr}})["ok"], Json::array());
  EXPECT_EQ(backend_.calls("remote.listSessions").back().input.dump(), R"({"limit":25,"cursor":0})");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
}
