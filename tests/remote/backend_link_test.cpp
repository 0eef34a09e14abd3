// Registration, ICE servers, pairing QR codes and consent decisions against
// a fake account backend on the loopback address.
#include <gtest/gtest.h>
#include <zbar.h>

#include <fstream>
#include <regex>

#include "modules/account/auth/session.hpp"
#include "modules/remote/signalling/consent.hpp"
#include "modules/remote/signalling/device.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/signalling/ice.hpp"
#include "modules/remote/status.hpp"
#include "modules/account/settings/io.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"

using namespace korvale;
using namespace korvale::remote;
using testsupport::FakeBackend;
using testsupport::TrpcCall;

namespace {

class BackendLink : public testsupport::AppFixture {
 protected:
  void configure(fw::Builder& b) override { b.manage<auth::SessionState>(); }
  void SetUp() override {
    AppFixture::SetUp();
    status::reset_for_tests();
  }
  void TearDown() override {
    status::reset_for_tests();
    AppFixture::TearDown();
  }
  testsupport::AccountBackend backend_;
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads a QR code back with zbar (modules scaled 4×, with a quiet zone).
std::string decode_qr(const Json& modules) {
  const int n = static_cast<int>(modules.size()), scale = 4, border = 4 * scale;
  const int side = n * scale + 2 * border;
  std::vector<unsigned char> gray(static_cast<std::size_t>(side * side), 255);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (modules[y][x].get<bool>())
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) gray[static_cast<std::size_t>((border + y * scale + dy) * side + border + x * scale + dx)] = 0;
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::Image image(side, side, "Y800", gray.data(), gray.size());
  scanner.scan(image);
  for (auto s = image.symbol_begin(); s != image.symbol_end(); ++s) return s->get_data();
  return {};
}

}  // namespace

TEST_F(BackendLink, MachineIdIsMadeOnceAndTrimmedWhenGiven) {
  run_app([&](const fw::AppHandle& app) {
    auto id = device::machine_id(app);
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{64}")));
    auto file = *app.app_data_dir() / "remote-machine-id";
    EXPECT_EQ(read_file(file), *id);  // no line end
    EXPECT_EQ(*device::machine_id(app), *id);
    std::ofstream(file) << "  abc \n";
    EXPECT_EQ(*device::machine_id(app), "abc");
    EXPECT_EQ(read_file(file), "  abc \n");
    std::ofstream(file, std::ios::trunc) << " \n\t";
    EXPECT_EQ(device::machine_id(app)->size(), 64u);
  });
}

TEST_F(BackendLink, SystemFactsAndTheirFallbacks) {
  auto release = home_.root() / "os-release";
  std::ofstream(release) << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  auto built = fw::Builder().build({});
  ASSERT_TRUE(built) << built.error();
  const fw::AppHandle app = built->handle();
  struct Row {
    std::optional<std::string> release;
    std::optional<std::string> host;
    std::optional<std::string> version;
    std::string label;
  };
  const std::vector<Row> rows = {
      {release.string(), " studio \n", "12", "studio"},
      {std::nullopt, "\n", std::nullopt, "Mac"},
      {(home_.root() / "missing").string(), std::nullopt, std::nullopt, "Mac"},
  };
  for (const auto& row : rows) {
    fw::ScopedServices<device::Services> facts(app, [&](device::Services& s) {
      s.os_release = row.release;
      s.host_name = [host = row.host] { return host; };
    });
    EXPECT_EQ(device::os_version(app), row.version) << row.label;
    EXPECT_EQ(device::device_label(app), row.label) << row.label;
  }
  // The real sources: this machine has a release file and a host name.
  EXPECT_EQ(fw::services<device::Services>(app).os_release, "/etc/os-release");
  EXPECT_FALSE(device::device_label(app).empty());
}

TEST_F(BackendLink, RegistrationRetriesOnceAfterARefreshAndRecordsTheDevice) {
  std::vector<Json> replies = {{{"device_id", "d1"}, {"remote_enabled", true}, {"extra", 1}}};
  backend_.on("remote.registerDevice", [&](const TrpcCall& c) {
    if (!backend_.authorized(c)) return FakeBackend::unauthorized();
    return FakeBackend::data(replies.front());
  });
  run_app([&](const fw::AppHandle& app) {
    // Signed out: no request before the refresh, then "not signed in".
    auto out = on_worker(app, [&] { return device::register_device(app, 1, true); });
    EXPECT_EQ(out.error(), "not signed in");
    EXPECT_TRUE(backend_.calls("remote.registerDevice").empty());

    backend_.sign_in(app);
    backend_.expire_access();
    status::edit("earlier");
    out = on_worker(app, [&] { return device::register_device(app, 2, true); });
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->device_id, "d1");
    EXPECT_EQ(backend_.refreshes(), 1);
    auto s = status::snapshot();
    EXPECT_EQ(s.device_id, "d1");
    EXPECT_TRUE(s.last_error);  // the retry path keeps an earlier error

    out = on_worker(app, [&] { return device::register_device(app, 2, true); });
    ASSERT_TRUE(out);
    EXPECT_FALSE(status::snapshot().last_error);  // a first success clears it

    auto call = backend_.calls("remote.registerDevice").back();
    std::vector<std::string> keys;
    for (auto it = call.input.begin(); it != call.input.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"machine_id", "device_label", "os_version", "app_version",
                                              "display_count", "remote_enabled", "processing_mode"}));
    EXPECT_EQ(call.input["processing_mode"], "local");
    EXPECT_EQ(call.input["app_version"], "0.3.0");
    EXPECT_EQ(call.input["display_count"], 2);

    // Reply shapes: a 2-array decodes, a 1-array and a missing key do not.
    replies = {Json::array({"d2", true})};
    EXPECT_EQ(on_worker(app, [&] { return device::register_device(app, 1, true); })->device_id, "d2");
    for (Json bad : {Json::array({"d3"}), Json{{"device_id", "d4"}}}) {
      replies = {bad};
      auto r = on_worker(app, [&] { return device::register_device(app, 1, true); });
      ASSERT_FALSE(r) << bad.dump();
      EXPECT_EQ(r.error().rfind("registerDevice: decode data: ", 0), 0u) << r.error();
    }
  });
}

TEST_F(BackendLink, IceServerTable) {
  Json reply;
  backend_.on("remote.iceServers", [&](const TrpcCall&) { return FakeBackend::data(reply); });
  run_app([&](const fw::AppHandle& app) {
    struct Row {
      Json reply;
      std::size_t count;
      bool turn;
    };
    const Row rows[] = {
        {{{"ice_servers", {{{"urls", {"stun:a"}}}, {{"urls", {"stun:b"}}}}}}, 2, false},
        {{{"ice_servers", {{{"urls", {"stun:a", "turns:b"}}, {"username", "u"}, {"credential", "c"}}}}}, 1, true},
        {{{"ice_servers", {{{"urls", "stun:a"}}}}}, 0, false},
        {{{"ice_servers", Json::array()}}, 0, false},
        {Json::array({Json::array({Json::array({Json::array({"turn:x"}), nullptr})})}), 1, true},
    };
    for (const auto& r : rows) {
      reply = r.reply;
      auto servers = on_worker(app, [&] { return ice::fetch(app); });
      EXPECT_EQ(servers.size(), r.count) << r.reply.dump();
      auto s = status::snapshot();
      EXPECT_EQ(s.ice_server_count, r.count);
      EXPECT_EQ(s.turn_available, r.turn);
    }
    reply = {{"ice_servers", {{{"urls", {"stun:a"}}, {"username", nullptr}}}}};
    auto servers = on_worker(app, [&] { return ice::fetch(app); });
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].username, "");
    EXPECT_EQ(servers[0].credential, "");
    EXPECT_FALSE(backend_.calls("remote.iceServers").back().authorization);  // signed out: no bearer
  });
}

TEST_F(BackendLink, PairingCodeAndDecisions) {
  int pairings = 0;
  backend_.on("remote.hostPairing", [&](const TrpcCall& c) {
    if (!backend_.authorized(c)) return FakeBackend::unauthorized();
    return FakeBackend::data({{"token", "tok-" + std::to_string(++pairings)}, {"expires_at", "2030-01-01"}});
  });
  bool decision_fails = false;
  backend_.on("remote.hostDecision", [&](const TrpcCall& c) {
    if (decision_fails) return FakeBackend::error("gone", "NOT_FOUND", 404);
    if (!backend_.authorized(c)) return FakeBackend::unauthorized();
    return FakeBackend::data({{"status", "ok"}});
  });
  run_app([&](const fw::AppHandle& app) {
    EXPECT_EQ(on_worker(app, [&] { return consent::remote_qr_get(app); }).error(), "this Mac is not registered yet");
    status::set_device("d1", std::nullopt, std::nullopt);
    EXPECT_EQ(on_worker(app, [&] { return consent::remote_consent_decide(app, "p1", true); }).error(), "not signed in");
    EXPECT_TRUE(backend_.calls("remote.hostDecision").empty());

    backend_.sign_in(app);
    backend_.expire_access();
    auto qr = on_worker(app, [&] { return consent::remote_qr_get(app); });
    ASSERT_TRUE(qr) << qr.error();
    EXPECT_EQ((*qr)["url"], "korvale://scan?t=tok-1");
    const auto& modules = (*qr)["modules"];
    for (const auto& row : modules) EXPECT_EQ(row.size(), modules.size());
    EXPECT_EQ(decode_qr(modules), "korvale://scan?t=tok-1");

    status::set_pending_consent("p1", "10.1.1.1", "Phone");
    consent::request(app, {"p1", "1234", "10.1.1.1", "Phone", "soon"});
    ASSERT_EQ(named("remote://consent-request").size(), 1u);
    EXPECT_EQ(named("remote://consent-request")[0].target, "remote-consent");
    EXPECT_EQ(named("remote://consent-request")[0].payload,
              Json::parse(R"({"pairing_id":"p1","code":"1234","viewer_ip":"10.1.1.1",)"
                          R"("viewer_user_agent":"Phone","expires_at":"soon"})"));
    EXPECT_TRUE(app.window("remote-consent")->is_visible());

    decision_fails = true;
    auto failed = on_worker(app, [&] { return consent::remote_consent_decide(app, "p1", false); });
    EXPECT_EQ(failed.error(), "hostDecision: gone");
    EXPECT_TRUE(status::snapshot().pending_consent);
    EXPECT_TRUE(app.window("remote-consent")->is_visible());

    decision_fails = false;
    remote::host_app::APP.set(fw::WeakAppHandle(app));
    clear_events();
    ASSERT_TRUE(on_worker(app, [&] { return consent::remote_consent_decide(app, "p1", false); }));
    auto s = status::snapshot();
    EXPECT_FALSE(s.pending_consent);
    ASSERT_TRUE(s.last_consent);
    EXPECT_FALSE(s.last_consent->approved);
    EXPECT_EQ(named("remote://status").size(), 1u);
    EXPECT_FALSE(app.window("remote-consent")->is_visible());
    EXPECT_FALSE(consent::last_approval(app));
    remote::host_app::APP.reset();
  });
}
