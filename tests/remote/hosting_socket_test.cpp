// Switching remote hosting on and off through the program's socket, against
// a fake account backend and a fake hub, signed in as a user would be.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "modules/remote/commands.hpp"
#include "support/fake_backend.hpp"
#include "support/hosting_env.hpp"
#include "support/fake_hub.hpp"
#include "support/korvale_process.hpp"
#include "support/phone_process.hpp"
#include "support/socket_fixture.hpp"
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
    answer_hosting(backend_, {{{"urls", {"stun:stun.example:3478"}}}});
    hub_.set_script([this](websocket::stream<tcp::socket>& ws) {
      ++connections_;
      ++open_;
      struct Closed {
        std::atomic<int>& open;
        ~Closed() { --open; }
      } closed{open_};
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
    HostingEnv::set_hub(hub_.base_url());
  }

  Json call(SocketClient& c, const std::string& command, Json args = Json::object()) {
    return call_on(c, ++next_id_, command, std::move(args));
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
  HostingEnv env_{kLayout};
  FakeHub hub_;
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};  // hub connections not yet closed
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
  // The ICE servers are fetched once the signalling link is up; the display
  // thread lists the displays on its own time.
  ASSERT_TRUE(status_until(*c, [](const Json& s) {
    return s["socket"] == "connected" && s["ice_server_count"] == 1 && s["displays"].size() == 2;
  })) << status(*c).dump();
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

  // A second enable registers again and keeps the running session: once the
  // session has shown a later change (the pause), its hub link is still the
  // first one, never dropped or made again.
  const Json link_changed_at = status(*c)["socket_changed_at_ms"];
  EXPECT_EQ(call(*c, "remote_set_enabled", {{"enabled", true}})["ok"], nullptr);
  EXPECT_EQ(backend_.calls("remote.registerDevice").size(), 2u);
  EXPECT_EQ(call(*c, "remote_display_set_paused", {{"ordinal", 1}, {"paused", true}})["ok"], nullptr);
  ASSERT_TRUE(status_until(*c, [](const Json& s) { return s["displays"].size() == 2 && s["displays"][1]["mode"] == "off"; }));
  s = status(*c);
  EXPECT_EQ(s["socket"], "connected");
  EXPECT_EQ(s["socket_changed_at_ms"], link_changed_at);
  EXPECT_EQ(connections_.load(), 1);
  EXPECT_EQ(open_.load(), 1);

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

namespace {

// Threads of the process, less GLib's and GStreamer's process-wide ones
// ("gmain", "GstSystemClock"), which start once and live as long as the process,
// and less the SCTP stack's pair ("SCTP timer", "SCTP iterator"): one pair for
// the whole process, which the stack ends only once none of its sockets is
// left, and a socket still shutting down can outlast the association on a
// loaded machine (a second of either name is counted). What is left: the
// program's own ("korvale": the runtime's pools among them) and the libraries'
// (named by them, such as the peer's streaming threads).
struct ThreadCount {
  std::size_t own = 0;
  std::size_t libraries = 0;
};
ThreadCount threads_of(pid_t pid) {
  ThreadCount n;
  std::set<std::string> process_wide;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "gmain" || name == "GstSystemClock") continue;
    if ((name == "SCTP timer" || name == "SCTP iterator") && process_wide.insert(name).second) continue;
    ++(name == "korvale" ? n.own : n.libraries);
  }
  return n;
}

// "name name …" of the process's threads.
std::string thread_names(pid_t pid) {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out += name + " ";
  }
  return out;
}

std::size_t sockets_of(pid_t pid) {
  std::size_t n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir, std::filesystem::directory_options::skip_permission_denied)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++n;
  }
  return n;
}

}  // namespace

TEST_F(HostingSocket, ThePhoneIsAnsweredOnlyAfterApprovalAndSeesTheDisplays) {
  auto phone = std::make_unique<PhoneProcess>(std::vector<std::string>{"--hub", "0", "--seconds", "90"});
  ASSERT_TRUE(phone->await("hub ", 0, 20s)) << phone->transcript();
  const auto hub = phone->lines_with("hub ");
  ASSERT_EQ(hub.size(), 1u) << phone->transcript();
  HostingEnv::set_hub_port(hub[0].substr(4));

  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  sign_in(*c);
  const std::size_t sockets_before = sockets_of(p.pid);
  const ThreadCount threads_before = threads_of(p.pid);
  const std::string names_before = thread_names(p.pid);
  ASSERT_TRUE(call(*c, "remote_set_enabled", {{"enabled", true}}).contains("ok"));
  ASSERT_TRUE(status_until(*c, [](const Json& s) { return s["socket"] == "connected"; })) << status(*c).dump();

  // The phone's offers are turned away until the user approves on this machine.
  const std::string ignored = read_until(p.err, "offer ignored", 20s);
  EXPECT_NE(ignored.find("remote: offer ignored — not approved on this Mac"), std::string::npos) << ignored;
  EXPECT_FALSE(phone->await("dc ", 0, 1s)) << phone->transcript();

  ASSERT_EQ(call(*c, "remote_connect_now", {{"pairingId", "pair-1"}})["ok"], nullptr);
  phone->send("!offer");  // at once rather than at the phone's next repeat
  ASSERT_TRUE(phone->await("video 0 ", 0, 30s)) << phone->transcript();
  EXPECT_FALSE(phone->lines_with("video 0 1920x1246").empty()) << phone->transcript();
  const auto dc = phone->lines_with("dc ");
  ASSERT_FALSE(dc.empty());
  Json first = Json::parse(dc[0].substr(3));
  EXPECT_EQ(first["t"], "displays") << dc[0];
  ASSERT_EQ(first["displays"].size(), 2u) << dc[0];
  EXPECT_EQ(first["displays"][0]["ordinal"], 0);
  EXPECT_EQ(first["displays"][0]["capture_width"], 1920);
  EXPECT_EQ(first["displays"][0]["capture_height"], 1246);
  EXPECT_EQ(first["displays"][1]["ordinal"], 1);
  EXPECT_GT(first["displays"][1]["capture_width"].get<int>(), 0);

  // A line typed into the phone goes out on the data channel and is answered there.
  ASSERT_TRUE(phone->send(R"({"t":"ping","seq":5})"));
  EXPECT_TRUE(phone->await(R"(dc {"t":"pong","seq":5})", 0, 20s)) << phone->transcript();
  EXPECT_TRUE(status_until(*c, [](const Json& s) { return s["viewer"].is_object(); }));

  // Stopping frees the peer's sockets and the libraries' threads. The runtime's
  // pools grow while tasks queue (more so when other tests load the machine)
  // and shrink when idle, so the program's own threads may stay a little above
  // their count before hosting.
  EXPECT_EQ(call(*c, "remote_stop")["ok"], nullptr);
  constexpr std::size_t kPoolSlack = 2;
  bool freed = false;
  ThreadCount now;
  for (int i = 0; i < 400 && !freed; ++i) {
    now = threads_of(p.pid);
    freed = sockets_of(p.pid) <= sockets_before && now.libraries <= threads_before.libraries &&
            now.own <= threads_before.own + kPoolSlack;
    if (!freed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(freed) << sockets_of(p.pid) << " sockets, " << sockets_before << " before hosting; "
                     << now.own << " + " << now.libraries << " threads (" << thread_names(p.pid) << "), "
                     << threads_before.own << " + " << threads_before.libraries << " before (" << names_before << ")";
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
}

namespace {

// A status block that shows nothing running.
void expect_idle(const Json& s, const std::string& when) {
  EXPECT_FALSE(s["hosting"].get<bool>()) << when << s.dump();
  EXPECT_EQ(s["socket"], "idle") << when << s.dump();
  EXPECT_TRUE(s["viewer"].is_null()) << when << s.dump();
  EXPECT_EQ(s["displays"], Json::array()) << when << s.dump();
  EXPECT_FALSE(s["keeping_awake"].get<bool>()) << when << s.dump();
}

}  // namespace

// The user switches hosting on and stops it again on another connection
// while the switch still registers (the backend answers after 1 s) or while
// the session it started is still coming up: the stop wins every time, and
// nothing of the stopped start shows in the status block afterwards.
TEST_F(HostingSocket, AStopDuringAStartAlwaysEndsIdle) {
  backend_.on("remote.registerDevice", [this](const TrpcCall& c) {
    if (!backend_.authorized(c)) return FakeBackend::unauthorized();
    auto r = FakeBackend::data({{"device_id", "dev-1"}, {"remote_enabled", true}});
    r.delay_head = 1000ms;
    return r;
  });
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  auto d = connect_when_ready();
  ASSERT_TRUE(c && d);
  sign_in(*c);
  for (int round = 0; round < 20; ++round) {
    // From well inside the registration to well after it answered.
    const auto delay = 700ms + round * 40ms;
    const std::string when = "stop " + std::to_string(delay.count()) + " ms after the switch: ";
    const int id = ++next_id_;
    c->send(command_msg(id, "remote_set_enabled", {{"enabled", true}}));
    std::this_thread::sleep_for(delay);
    EXPECT_EQ(call(*d, "remote_stop")["ok"], nullptr) << when;
    auto enabled = c->next_matching("id", id, 30s);
    ASSERT_TRUE(enabled) << when;
    EXPECT_EQ((*enabled)["ok"], nullptr) << when << enabled->dump();
    expect_idle(status(*d), when);
  }
  // Every socket a session opened is closed, and still nothing runs.
  EXPECT_TRUE(status_until(*d, [&](const Json&) { return open_.load() == 0; })) << open_.load();
  expect_idle(status(*d), "at the end: ");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
}

// A fresh home, and two or three first registrations at once (the switch
// from several windows): all succeed, and every one presents the id the
// machine-id file holds.
TEST_F(HostingSocket, OverlappingFirstRegistrationsShareOneMachineId) {
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  sign_in(*c);
  const auto id_file = home_.root() / "data" / "app.korvale.desktop" / "remote-machine-id";
  for (int callers : {2, 3, 2, 3, 3}) {
    SCOPED_TRACE(std::to_string(callers) + " at once");
    std::error_code ec;
    std::filesystem::remove(id_file, ec);  // as on a fresh install
    const auto before = backend_.calls("remote.registerDevice").size();
    std::vector<SocketClient> clients;
    for (int i = 0; i < callers; ++i) {
      auto client = connect_when_ready();
      ASSERT_TRUE(client);
      clients.push_back(std::move(*client));
    }
    std::vector<int> ids;
    for (auto& client : clients) {
      ids.push_back(++next_id_);
      client.send(command_msg(ids.back(), "remote_set_enabled", {{"enabled", true}}));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      auto reply = clients[i].next_matching("id", ids[i], 30s);
      ASSERT_TRUE(reply);
      EXPECT_EQ((*reply)["ok"], nullptr) << reply->dump();
    }
    std::ifstream in(id_file);
    std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held.size(), 64u) << held;
    const auto calls = backend_.calls("remote.registerDevice");
    ASSERT_EQ(calls.size(), before + callers);
    for (std::size_t i = before; i < calls.size(); ++i) EXPECT_EQ(calls[i].input["machine_id"], held);
    // No staged copy is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(id_file.parent_path()))
      EXPECT_EQ(entry.path().filename().string().find("remote-machine-id."), std::string::npos) << entry.path();
  }
  EXPECT_EQ(call(*c, "remote_stop")["ok"], nullptr);
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
}
