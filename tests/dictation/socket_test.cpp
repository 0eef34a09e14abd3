// The dictation commands through the program's socket, as the front end uses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/config.hpp"
#include "framework/paths.hpp"
#include "support/socket_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

class DictationSocket : public ProgramSocketTest {
 protected:
  void SetUp() override {
    auto dir = fw::paths::app_data_dir(fw::APP_IDENTIFIER);
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(*dir);
    std::ofstream(*dir / "settings.json") << Json{{"onboarded", true}, {"mode", "cloud"}}.dump();
    start();
  }
};

TEST_F(DictationSocket, SignedOutCloudDictationIsRefusedAfterATap) {
  ASSERT_TRUE(client_->send(Json{{"id", 1}, {"subscribe", Json::array({"dictate://error"})}}));
  ASSERT_TRUE(client_->next_matching("id", 1));
  EXPECT_EQ(call(command_msg(2, "dictate_release"))["ok"], nullptr);
  auto info = call(Json{{"id", 3}, {"platform", "window-info"}, {"args", {{"label", "dictation-overlay"}}}});
  EXPECT_EQ(info["ok"]["visible"], true) << info.dump();
  const std::string refused = "Sign in to use cloud transcription. Open Settings → Account.";
  for (int id : {4, 5}) {
    // The event and the reply may come in either order.
    ASSERT_TRUE(client_->send(command_msg(id, "dictate_press")));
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
  EXPECT_EQ(call(command_msg(6, "dictate_cancel"))["ok"], nullptr);
  EXPECT_EQ(call(command_msg(7, "dictate_finish_now"))["ok"], nullptr);
}

TEST_F(DictationSocket, TheDictationKeyAndTheUndoChord) {
  // The tap thread starts with the program: the first key waits for its tap.
  Json taken = 0;
  for (int i = 0; i < 100 && taken == 0; ++i) {
    taken = call(Json{{"id", 300 + i}, {"platform", "key"}, {"args", {{"type", "flags_changed"}, {"code", 54}, {"flags", 1048592}}}})["ok"];
    if (taken == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(taken, 1);
  call(Json{{"id", 2}, {"platform", "key"}, {"args", {{"type", "flags_changed"}, {"code", 54}, {"flags", 0}}}});
  const std::string line =
      "[korvale] dictation gesture action failed: Sign in to use cloud transcription. Open Settings → Account.";
  EXPECT_NE(read_until(proc_.err, line).find(line), std::string::npos);
  // The release that follows was a tap: the overlay stays up.
  bool visible = false;
  for (int i = 0; i < 100 && !visible; ++i) {
    auto info = call(Json{{"id", 10 + i}, {"platform", "window-info"}, {"args", {{"label", "dictation-overlay"}}}});
    visible = info["ok"]["visible"] == true;
    if (!visible) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(visible);
  auto bad = call(Json{{"id", 200}, {"platform", "key"}, {"args", {{"type", "key_up"}}}});
  EXPECT_TRUE(bad.contains("error"));

  call(Json{{"id", 201}, {"platform", "synthetic-events"}, {"args", {{"clear", true}}}});
  EXPECT_EQ(call(command_msg(202, "dictate_undo_paste"))["ok"], nullptr);
  EXPECT_EQ(call(command_msg(203, "dictate_undo_paste"))["ok"], nullptr);
  auto posted = call(Json{{"id", 204}, {"platform", "synthetic-events"}, {"args", Json::object()}})["ok"];
  ASSERT_EQ(posted.size(), 4u) << posted.dump();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(posted[i]["code"], 6);
    EXPECT_EQ(posted[i]["down"], i % 2 == 0);
    EXPECT_EQ(posted[i]["flags"], 1048576);
  }
}

}  // namespace
