// A screen recording through the program's socket, as the front end and the
// region picker's page drive it, with the real recorder (korvale-screenrec
// running ffmpeg headless: no X display here) and the real video pipeline.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/process.hpp"
#include "support/socket_fixture.hpp"
#include "capture/video/clips.hpp"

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

  // Starts a recording through the region pick; the video id, or the reply.
  Json record() {
    const int start = send({{"command", "video_record_start"}, {"args", Json::object()}, {"window", "main"}});
    bool shown = false;
    for (int i = 0; i < 2000 && !shown; ++i) {
      shown = input("window-info", {{"label", "region-picker"}})["ok"]["visible"] == true;
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!shown) return Json("the pick never began");
    input("pointer-move", {{"x", 100}, {"y", 80}});
    call("region_pick_anchor", "region-picker");
    input("pointer-move", {{"x", 420}, {"y", 320}});
    call("region_pick_complete", "region-picker");
    Json r = reply(start);
    return r.contains("ok") ? r["ok"] : r;
  }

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

// A stop sent right after the start: the recorder is not interrupted before
// it can finish a file, and the file plays.
TEST_F(RecordSocket, AStopRightAfterTheStartStillEndsAsAPlayableFile) {
  Json id = record();
  ASSERT_TRUE(id.is_string()) << id.dump();
  Json s = call("video_record_stop");
  ASSERT_TRUE(s["ok"].is_object()) << s.dump() << read_until(proc_.err, "", std::chrono::seconds(1));
  const std::string source = s["ok"]["source_path"];
  auto probe = fw::process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=codec_name:format=duration", "-of", "json", source});
  ASSERT_TRUE(probe && probe->success()) << (probe ? probe->stderr_text : probe.error());
  Json info = Json::parse(probe->stdout_text);
  EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
  EXPECT_GT(std::stod(info["format"]["duration"].get<std::string>()), 0.0);
}

// The prompt a recording goes into is deleted while it records: the stop
// ends the recording and refuses to file it, and the prompt stays deleted.
TEST_F(RecordSocket, ARecordingStoppedAfterItsPromptWasDeletedDoesNotBringTheFolderBack) {
  Json id = record();
  ASSERT_TRUE(id.is_string()) << id.dump();
  Json active = call("prompts_get_active");
  ASSERT_TRUE(active["ok"].is_string()) << active.dump();
  const std::string prompt = active["ok"];
  const fs::path folder = home_.root() / "Documents" / "korvale" / "prompts" / prompt;
  ASSERT_TRUE(fs::exists(folder / "videos" / id.get<std::string>()));
  Json deleted = reply(send({{"command", "prompts_delete"}, {"args", {{"id", prompt}}}, {"window", "main"}}));
  ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();

  Json stopped = call("video_record_stop");
  EXPECT_EQ(stopped["error"], "prompt " + prompt + " not found") << stopped.dump();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(call("prompts_list")["ok"], Json::array());
  EXPECT_EQ(call("video_record_status")["ok"]["is_recording"], false);
}

// The recorder (ffmpeg, and the watch beside it) ends when the program is
// killed outright.
TEST_F(RecordSocket, NoRecorderOutlivesAKilledProgram) {
  Json id = record();
  ASSERT_TRUE(id.is_string()) << id.dump();
  // The program's descendants, found through /proc.
  auto parent_of = [](pid_t pid) -> pid_t {
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(st, line)) return -1;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
  };
  auto descendants = [&](pid_t root) {
    std::vector<pid_t> out{root};
    for (bool grew = true; grew;) {
      grew = false;
      for (auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (std::find(out.begin(), out.end(), pid) == out.end() &&
            std::find(out.begin(), out.end(), parent_of(pid)) != out.end()) {
          out.push_back(pid);
          grew = true;
        }
      }
    }
    out.erase(out.begin());
    return out;
  };
  std::vector<pid_t> recorder;
  for (int i = 0; i < 2000 && recorder.size() < 2; ++i) {  // ffmpeg and its watch
    recorder = descendants(proc_.pid);
    if (recorder.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(recorder.size(), 2u);
  std::vector<int> handles;
  for (pid_t pid : recorder) handles.push_back(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ::kill(proc_.pid, SIGKILL);
  ::waitpid(proc_.pid, nullptr, 0);
  proc_.pid = -1;
  for (size_t i = 0; i < recorder.size(); ++i) {
    if (handles[i] < 0) continue;  // already gone
    pollfd p{handles[i], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 30000), 1) << "process " << recorder[i] << " still runs";
    ::close(handles[i]);
  }
}

}  // namespace
