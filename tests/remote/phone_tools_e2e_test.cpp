// The phone's tools end to end: the program hosting through its socket, the
// test phone (korvale-phone) as hub and viewer over a real WebRTC data
// channel, and a fake account backend.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <thread>

#include "support/fake_backend.hpp"
#include "support/hosting_env.hpp"
#include "support/korvale_process.hpp"
#include "support/phone_process.hpp"
#include "support/socket_fixture.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;

namespace {

class PhoneToolsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { answer_hosting(backend_); }
  Json call(SocketClient& c, const std::string& command, Json args = Json::object()) {
    return call_on(c, ++next_id_, command, std::move(args));
  }

  TempHome home_;
  AccountBackend backend_;
  HostingEnv env_{R"([{"id":1,"x":0,"y":0,"width":640,"height":360}])"};
  int next_id_ = 0;
};

}  // namespace

TEST_F(PhoneToolsEndToEnd, ThePhoneEndsAnEmptyDictationAndSwitchesToTheCloud) {
  PhoneProcess phone({"--hub", "0", "--seconds", "90"});
  auto hub = phone.await("hub ");
  ASSERT_TRUE(hub);
  HostingEnv::set_hub_port(hub->substr(4));

  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  auto begun = call(*c, "auth_begin_signin");
  ASSERT_TRUE(begun.contains("ok")) << begun.dump();
  ASSERT_TRUE(call(*c, "auth_exchange_pairing", {{"code", begun["ok"]["code"]}}).contains("ok"));
  auto on = call(*c, "remote_set_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.contains("ok")) << on.dump();
  // The user lets the paired phone in.
  auto approved = call(*c, "remote_connect_now", {{"pairingId", "pair-1"}});
  ASSERT_TRUE(approved.contains("ok")) << approved.dump();
  // The phone offers again at once rather than at its next repeat.
  phone.send("!offer");

  // The data channel is open once the phone has the display list.
  if (!phone.await(R"(dc {"t":"displays")", 0, 60s)) {
    ADD_FAILURE() << "no data channel; phone: " << phone.transcript() << "\nprogram: " << read_until(p.err, "", 1s)
                  << "\nstatus: " << call(*c, "remote_status_get").dump();
    return;
  }

  phone.send(R"({"t":"audio_end"})");
  EXPECT_TRUE(phone.await(R"(dc {"t":"transcript_error"})"));

  phone.send(R"({"t":"set_mode","cloud":true})");
  EXPECT_TRUE(phone.await(R"(dc {"t":"mode","cloud":true,"allowed":true,"reason":null})"));
  auto settings = call(*c, "settings_load");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"]["mode"], "cloud");
  EXPECT_EQ(settings["ok"]["llm"]["provider"], "korvale-cloud");

  call(*c, "remote_set_enabled", {{"enabled", false}});
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid, 20s), 0);
}
