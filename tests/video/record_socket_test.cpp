// A screen recording through the program's socket, as the front end and the
// region picker's page drive it, with the real recorder (korvale-screenrec
// running ffmpeg headless: no X display here) and the real video pipeline.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "framework/process.hpp"
#include "support/socket_fixture.hpp"
#include "video/clips.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace korvale::videotest;

namespace {

class RecordSocket : public ProgramSocketTest {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY")) display_ = d;
    ::unsetenv("DISPLAY");
    ::unsetenv("KORVALE_SCREENREC");
    start();
    ASSERT_TRUE(client_->send(Json{{"id", 0},
                                   {"subscribe", Json::array({"video://recording-started", "video://recording-paused",
                                                              "video://recording-resumed", "video://recording-stopped",
                                                              "video://changed", "drawing-overlay://reset"})}}));
    ASSERT_TRUE(client_->next_matching("id", 0));
  }
  void TearDown() override {
    ProgramSocketTest::TearDown();
    if (display_) ::setenv("DISPLAY", display_->c_str(), 1);
  }
  int send(Json msg) {
    const int id = ++next_id_;
    msg["id"] = id;
    EXPECT_TRUE(client_->send(msg));
    return id;
  }
  // The reply with this id; events that come first are kept.
  Json reply(int id) {
    for (int i = 0; i < 500; ++i) {
      auto m = client_->next(std::chrono::seconds(60));
      if (!m) break;
      if (m->contains("event")) events_.push_back((*m)["event"]);
      else if ((*m)["id"] == id) return *m;
    }
    ADD_FAILURE() << "no reply to " << id;
    return Json();
  }
  Json call(const std::string& command, const std::string& window = "main") {
    return reply(send({{"command", command}, {"args", Json::object()}, {"window", window}}));
  }
  Json input(const std::string& name, Json args) { return reply(send({{"platform", name}, {"args", std::move(args)}})); }

  std::optional<std::string> display_;
  std::vector<std::string> events_;
  int next_id_ = 0;
};

TEST_F(RecordSocket, PickRecordPauseResumeStopIntoAVideo) {
  const int start = send({{"command", "video_record_start"}, {"args", Json::object()}, {"window", "main"}});
  // The pick has begun once its picker is shown.
  bool shown = false;
  for (int i = 0; i < 2000 && !shown; ++i) {
    shown = input("window-info", {{"label", "region-picker"}})["ok"]["visible"] == true;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(shown);
  ASSERT_EQ(input("pointer-move", {{"x", 100}, {"y", 80}})["ok"].is_number(), true);
  EXPECT_EQ(call("region_pick_anchor", "region-picker")["ok"], nullptr);
  input("pointer-move", {{"x", 420}, {"y", 320}});
  EXPECT_EQ(call("region_pick_complete", "region-picker")["ok"], nullptr);
  Json id = reply(start);
  ASSERT_TRUE(id["ok"].is_string()) << id.dump();

  auto status = [&] { return call("video_record_status")["ok"]; };
  EXPECT_EQ(status()["is_recording"], true);
  // The clock of the recording starts once ffmpeg writes pictures (it may take
  // a while to start on a busy machine).
  fs::path source;
  for (auto& e : fs::recursive_directory_iterator(home_.root() / "Documents"))
    if (e.path().filename() == id["ok"].get<std::string>()) source = e.path() / "source.mp4";
  auto written = [&] {
    std::error_code ec;
    const auto n = fs::file_size(source, ec);
    return ec ? 0 : n;
  };
  for (int i = 0; i < 3000 && written() < 4096; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(written(), 4096u) << source;
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(call("video_record_pause")["ok"], nullptr);
  EXPECT_EQ(status()["paused"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(call("video_record_resume")["ok"], nullptr);
  Json again = status();
  EXPECT_EQ(again["is_recording"], true);
  EXPECT_EQ(again["paused"], false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));

  Json s = call("video_record_stop")["ok"];
  ASSERT_TRUE(s.is_object()) << s.dump();
  EXPECT_EQ(s["id"], id["ok"]);
  EXPECT_GE(s["raw_frame_count"].get<int>(), 2);
  EXPECT_EQ(s["source_path"], source.string());
  auto probe = fw::process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name,width,height:format=duration", "-of", "json", source.string()});
  ASSERT_TRUE(probe && probe->success()) << (probe ? probe->stderr_text : probe.error());
  Json info = Json::parse(probe->stdout_text);
  EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(info["streams"][0]["width"], 320);
  EXPECT_EQ(info["streams"][0]["height"], 240);
  const double duration = std::stod(info["format"]["duration"].get<std::string>());
  EXPECT_GE(duration, 2.0) << read_until(proc_.err, "", std::chrono::seconds(1));

  const std::vector<std::string> want{"drawing-overlay://reset", "video://recording-started",
                                      "video://recording-paused", "video://recording-resumed",
                                      "video://recording-stopped", "video://changed"};
  EXPECT_EQ(events_, want);
  EXPECT_EQ(status(), (Json{{"is_recording", false}, {"paused", false}, {"elapsed_secs", nullptr}}));
}

}  // namespace
