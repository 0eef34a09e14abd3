// The dictation commands through the program's socket, as the front end uses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/config.hpp"
#include "framework/paths.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

Json invoke(int id, std::string command) {
  return Json{{"id", id}, {"command", std::move(command)}, {"args", Json::object()}, {"window", "main"}};
}

class DictationSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = fw::paths::app_data_dir(fw::APP_IDENTIFIER);
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(*dir);
    std::ofstream(*dir / "settings.json") << Json{{"onboarded", true}, {"mode", "cloud"}}.dump();
    proc_ = spawn(korvale_bin());
    read_until(proc_.err, "ready");
    if (auto c = connect_when_ready()) client_.emplace(std::move(*c));
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    if (proc_.pid > 0) {
      if (client_) client_->send(Json{{"id", 999}, {"platform", "exit"}, {"args", Json::object()}});
      if (wait_exit(proc_.pid, std::chrono::seconds(10)) < 0) {
        ::kill(proc_.pid, SIGKILL);
        ::waitpid(proc_.pid, nullptr, 0);
      }
    }
  }
  Json call(const Json& msg) {
    EXPECT_TRUE(client_->send(msg));
    auto r = client_->next_matching("id", msg["id"]);
    EXPECT_TRUE(r) << msg.dump();
    return r ? *r : Json();
  }

  TempHome home_;
  Proc proc_;
  std::optional<SocketClient> client_;
};

TEST_F(DictationSocket, SignedOutCloudDictationIsRefusedAfterATap) {
  ASSERT_TRUE(client_->send(Json{{"id", 1}, {"subscribe", Json::array({"dictate://error"})}}));
  ASSERT_TRUE(client_->next_matching("id", 1));
  EXPECT_EQ(call(invoke(2, "dictate_release"))["ok"], nullptr);
  auto info = call(Json{{"id", 3}, {"platform", "window-info"}, {"args", {{"label", "dictation-overlay"}}}});
  EXPECT_EQ(info["ok"]["visible"], true) << info.dump();
  const std::string refused = "Sign in to use cloud transcription. Open Settings → Account.";
  for (int id : {4, 5}) {
    // The event and the reply may come in either order.
    ASSERT_TRUE(client_->send(invoke(id, "dictate_press")));
    std::optional<Json> reply, event;
    for (int i = 0; i < 20 && !(reply && event); ++i) {
      auto m = client_->next(std::chrono::seconds(1));
      if (!m) continue;
      if (m->contains("id") && (*m)["id"] == id) reply = m;
      if (m->contains("event") && (*m)["event"] == "dictate://error") event = m;
    }
    ASSERT_TRUE(reply && event);
    EXPECT_EQ((*reply)["error"], refused);
    EXPECT_EQ((*event)["payload"], refused);
  }
  EXPECT_EQ(call(invoke(6, "dictate_cancel"))["ok"], nullptr);
  EXPECT_EQ(call(invoke(7, "dictate_finish_now"))["ok"], nullptr);
}

}  // namespace
