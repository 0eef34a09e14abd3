// Remote status and lid sleep through the program's socket.
#include <gtest/gtest.h>

#include "modules/remote/status.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

TEST(RemoteSocket, FreshStatusIsTheDefaultBlockAndLidSleepNamesTheMissingTool) {
  TempHome home;
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  c->send(Json{{"id", 1}, {"command", "remote_status_get"}, {"args", Json::object()}, {"window", "main"}});
  auto reply = c->next_matching("id", 1);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->contains("ok")) << reply->dump();
  Json expected = remote::status::RemoteStatus{}.to_json();
  expected["paste_delay_ms"] = 120;  // the start-up hook applied the settings' paste delay
  Json got = (*reply)["ok"];
  std::vector<std::string> keys_got, keys_expected;
  for (auto it = got.begin(); it != got.end(); ++it) keys_got.push_back(it.key());
  for (auto it = expected.begin(); it != expected.end(); ++it) keys_expected.push_back(it.key());
  EXPECT_EQ(keys_got, keys_expected);
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    if (it.key() != "on_ac_power") {
      EXPECT_EQ(got[it.key()], it.value()) << it.key();
    }
  }

  c->send(Json{{"id", 2}, {"command", "remote_set_lid_sleep"}, {"args", {{"disable", true}}}, {"window", "main"}});
  auto lid = c->next_matching("id", 2);
  ASSERT_TRUE(lid);
  ASSERT_TRUE(lid->contains("error")) << lid->dump();
  EXPECT_EQ((*lid)["error"].get<std::string>().rfind("osascript: ", 0), 0u) << lid->dump();
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
}
