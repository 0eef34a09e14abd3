// The remote status block: operations, coalesced flushes and the JSON form.
#include <gtest/gtest.h>

#include <limits>

#include "remote_reset.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/power.hpp"
#include "modules/remote/status.hpp"
#include "platform/power.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
namespace status = korvale::remote::status;

namespace {

class RemoteStatus : public testsupport::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    status::reset_for_tests();
    platform::power::testing::reset();
    platform::power::testing::set_power_supply_root(home_.root() / "no-supplies");
    remote::host_app::APP.reset();
  }
  void TearDown() override {
    remote::host_app::APP.reset();
    status::reset_for_tests();
    platform::power::testing::reset();
    AppFixture::TearDown();
  }
};

}  // namespace

TEST_F(RemoteStatus, DefaultBlockHasEveryKeyInOrder) {
  Json j = status::snapshot().to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {
      "enabled", "hosting", "device_id", "device_label", "os_version", "app_version", "socket",
      "socket_changed_at_ms", "reconnect_attempts", "backoff_ms", "ice_server_count", "turn_available",
      "paste_delay_ms", "follow_cursor", "keeping_awake", "on_ac_power", "lid_sleeps", "viewer", "displays",
      "pending_consent", "last_consent", "last_error"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(j["app_version"], "0.3.0");
  EXPECT_EQ(j["socket"], "idle");
  EXPECT_EQ(j["follow_cursor"], true);
  EXPECT_TRUE(j["displays"].is_array() && j["displays"].empty());
  EXPECT_TRUE(j["on_ac_power"].is_null());
  EXPECT_TRUE(j["lid_sleeps"].is_null());
}

TEST_F(RemoteStatus, OperationTable) {
  // set_socket: connected clears attempts, back-off and the error; disconnected keeps them.
  status::note_reconnect(500);
  status::edit(std::string(status::kHubProblem));
  status::set_socket(status::SocketState::Disconnected);
  auto s = status::snapshot();
  EXPECT_EQ(s.reconnect_attempts, 1u);
  EXPECT_EQ(s.backoff_ms, 500u);
  ASSERT_TRUE(s.last_error);
  const auto changed_at = s.socket_changed_at_ms;
  EXPECT_GT(changed_at, 0);
  status::set_socket(status::SocketState::Connected);
  s = status::snapshot();
  EXPECT_EQ(s.reconnect_attempts, 0u);
  EXPECT_EQ(s.backoff_ms, 0u);
  EXPECT_FALSE(s.last_error);

  // note_reconnect counts each redial.
  for (int i = 0; i < 3; ++i) status::note_reconnect(1);
  EXPECT_EQ(status::snapshot().reconnect_attempts, 3u);

  // set_viewer takes its address from the pending request, else the last decision.
  status::set_viewer(true);
  s = status::snapshot();
  ASSERT_TRUE(s.viewer);
  EXPECT_FALSE(s.viewer->ip);
  status::set_pending_consent("p1", "10.0.0.9", "Phone");
  status::set_viewer(true);
  EXPECT_EQ(status::snapshot().viewer->ip, "10.0.0.9");
  status::resolve_consent(true);
  s = status::snapshot();
  EXPECT_FALSE(s.pending_consent);
  ASSERT_TRUE(s.last_consent);
  EXPECT_EQ(s.last_consent->viewer_user_agent, "Phone");
  status::set_viewer(true);
  EXPECT_EQ(status::snapshot().viewer->user_agent, "Phone");
  {
    // The media counters are the running application's.
    remote::testing_support::HostedApp hosted;
    status::counters()->FRAMES += 3;
    status::counters()->BYTES += 1000;
    EXPECT_EQ(status::snapshot().viewer->frames_sent, 3u);
    EXPECT_EQ(status::snapshot().viewer->bytes_sent, 1000u);
  }
  EXPECT_EQ(status::snapshot().viewer->frames_sent, 0u);  // without an application

  // resolve_consent with nothing pending still records, with null viewer fields.
  status::resolve_consent(false);
  s = status::snapshot();
  EXPECT_FALSE(s.last_consent->approved);
  EXPECT_FALSE(s.last_consent->viewer_ip);

  // reset keeps enabled, the last error and decision; empties displays.
  status::set_enabled(true);
  status::set_hosting(true);
  status::publish_displays({status::DisplayStatus{0, 1, 1512, 982, true, remote::protocol::DisplayMode::Focus, 30, 1, 2}});
  status::edit("boom");
  status::reset();
  s = status::snapshot();
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.hosting);
  EXPECT_FALSE(s.viewer);
  EXPECT_TRUE(s.displays.empty());
  EXPECT_TRUE(s.last_error);
  EXPECT_TRUE(s.last_consent);
  EXPECT_EQ(s.socket, status::SocketState::Idle);
}

TEST_F(RemoteStatus, DisplaysAreWrittenWithFractionsAndNullForNonFinite) {
  status::publish_displays({status::DisplayStatus{0, 1, 1512, std::numeric_limits<double>::infinity(), true,
                                                  remote::protocol::DisplayMode::Thumb, 30, 100, 200}});
  Json row = status::snapshot().to_json()["displays"][0];
  EXPECT_EQ(row.dump(), R"({"ordinal":0,"display_id":1,"width":1512.0,"height":null,"is_primary":true,"mode":"thumb","fps":30,"bitrate_bps":100,"ceiling_bps":200})");
}

TEST_F(RemoteStatus, FlushesAreCoalescedAndSilentWithoutTheApp) {
  // A write before the handle exists is never shown later without a new write.
  status::set_enabled(true);
  status::flush();
  run_app([&](const fw::AppHandle& app) {
    remote::host_app::APP.set(fw::WeakAppHandle(app));
    status::flush();
    EXPECT_TRUE(named("remote://status").empty());

    for (int i = 0; i < 5; ++i) status::set_ice(i, i % 2 == 0);
    status::flush();
    status::flush();
    auto ev = named("remote://status");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload["ice_server_count"], 4);

    // The same socket state still dirties; clear_error without an error does not.
    status::set_socket(status::SocketState::Idle);
    status::flush();
    EXPECT_EQ(named("remote://status").size(), 2u);
    status::clear_error();
    status::flush();
    EXPECT_EQ(named("remote://status").size(), 2u);
  });
}
