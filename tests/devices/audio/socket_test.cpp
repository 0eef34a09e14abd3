// The microphone through the program's socket, as the front end uses it.
#include <gtest/gtest.h>

#include "support/socket_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

class MicrophoneSocket : public ProgramSocketTest {};

}  // namespace

TEST_F(MicrophoneSocket, ATestCaptureFromTheTestHost) {
  auto mic = call(Json{{"id", 1},
                       {"platform", "microphone"},
                       {"args", Json::parse(R"({"devices":[{"name":"Desk Mic","rate":48000,"channels":2,"format":"I16","frames":72000,"value":0.5}],"default":0})")}});
  EXPECT_EQ(mic["ok"], nullptr) << mic.dump();
  EXPECT_EQ(call(command_msg(2, "mic_list"))["ok"], Json::parse(R"([{"name":"Desk Mic","is_default":true}])"));
  ASSERT_TRUE(client_->send(Json{{"id", 3}, {"subscribe", Json::array({"recorder://level", "recorder://active-device"})}}));
  ASSERT_TRUE(client_->next_matching("id", 3));
  // The test device hands over all its blocks at once, so level events may
  // come before the start's reply: both are read as they come.
  ASSERT_TRUE(client_->send(command_msg(4, "mic_test_start")));
  std::optional<Json> started;
  int levels = 0;
  while (!started || levels < 150) {
    auto m = client_->next();
    ASSERT_TRUE(m && m->is_object()) << "after " << levels << " level events" << (started ? "" : ", before the reply");
    if (m->contains("id") && (*m)["id"] == 4) started = m;
    else if (m->value("event", "") == "recorder://level") ++levels;
  }
  EXPECT_EQ((*started)["ok"], nullptr) << started->dump();
  EXPECT_EQ(levels, 150);
  EXPECT_EQ(call(command_msg(5, "mic_active"))["ok"], "Desk Mic");
  EXPECT_EQ(call(command_msg(6, "stop_recording"))["ok"],
            Json::parse(R"({"sample_count":72000,"sample_rate":48000,"duration_ms":1500})"));
  // Bad descriptions are refused with a reason.
  auto bad = call(Json{{"id", 7}, {"platform", "microphone"}, {"args", Json::parse(R"({"devices":[{"format":"I12"}]})")}});
  EXPECT_EQ(bad["error"], "microphone: devices[0]: unknown format");
  // The synthetic keyboard's record is readable (and empty: nothing typed).
  EXPECT_EQ(call(Json{{"id", 8}, {"platform", "synthetic-events"}, {"args", {{"clear", true}}}})["ok"], Json::array());
}
