// Video import, re-extraction and processing through the program's socket,
// as the front end uses them (the real ffmpeg; the speech engine is the
// shell's placeholder, so transcription is skipped).
#include <gtest/gtest.h>

#include "support/socket_fixture.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace korvale::videotest;

namespace {

class VideoSocket : public ProgramSocketTest {
 protected:
  void SetUp() override {
    clips_dir();
    start();
    ASSERT_TRUE(client_->send(Json{{"id", 0}, {"subscribe", Json::array({"video://progress", "video://changed",
                                                                         "video://transcribed"})}}));
    ASSERT_TRUE(client_->next_matching("id", 0));
  }
  // The reply to `command`; the events that came before it are kept in `events_`.
  Json call(const std::string& command, Json args) {
    const int id = ++next_id_;
    EXPECT_TRUE(client_->send(Json{{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}}));
    events_.clear();
    for (int i = 0; i < 200; ++i) {
      auto m = client_->next(std::chrono::seconds(30));
      if (!m) break;
      if (m->contains("event")) {
        const std::string name = (*m)["event"];
        events_.push_back(name == "video://progress" ? (*m)["payload"]["stage"].get<std::string>() : name);
      } else if ((*m)["id"] == id) {
        return *m;
      }
    }
    ADD_FAILURE() << "no reply to " << command;
    return Json();
  }

  std::vector<std::string> events_;
  int next_id_ = 0;
};

}  // namespace

TEST_F(VideoSocket, ImportReextractAndProcess) {
  fs::copy_file(clip("av.mp4"), home_.root() / "Demo.MP4");
  Json s = call("video_import", {{"path", (home_.root() / "Demo.MP4").string()}})["ok"];
  ASSERT_TRUE(s.is_object()) << s.dump();
  const fs::path dir = fs::path(s["source_path"].get<std::string>()).parent_path();
  EXPECT_EQ(fs::read_symlink(dir / "source.mp4"), home_.root() / "Demo.MP4");
  EXPECT_EQ(names_in(dir / "frames" / "raw").size(), 5u);
  EXPECT_EQ(s["raw_frame_count"], 5);
  EXPECT_EQ(events_, (std::vector<std::string>{"extract_audio", "transcribe", "extract_frames", "dedup", "video://changed"}));

  for (auto [path, error] : std::vector<std::pair<std::string, std::string>>{
           {"notes.txt", "unsupported video format: .txt (try mp4/mov/mkv/webm/m4v)"},
           {"README", "unsupported video format: .<none> (try mp4/mov/mkv/webm/m4v)"}}) {
    spit(home_.root() / path, "x");
    EXPECT_EQ(call("video_import", {{"path", (home_.root() / path).string()}})["error"], error);
  }

  Json again = call("video_reextract", {{"id", s["id"]}, {"fps", 2.5}, {"keepAll", false}})["ok"];
  EXPECT_EQ(again["raw_frame_count"], 13) << again.dump();
  EXPECT_EQ(events_, (std::vector<std::string>{"extract_frames", "dedup", "video://changed"}));
  // A rate beyond a 32-bit float reads and counts as 1 frame per second.
  EXPECT_EQ(call("video_reextract", {{"id", s["id"]}, {"fps", 1e39}, {"keepAll", true}})["ok"]["kept_frame_count"], 5);

  Json processed = call("video_process", {{"id", s["id"]}})["ok"];
  EXPECT_EQ(processed["id"], s["id"]);
  EXPECT_EQ(events_, (std::vector<std::string>{"dedup", "video://changed"}));
  for (std::string bad : {"", ".", "..", "a/b"})
    EXPECT_EQ(call("video_process", {{"id", bad}})["error"], "invalid id: \"" + bad + "\"");
  // The engine switch runs; with no speech model installed it says so.
  EXPECT_EQ(call("video_transcribe", {{"id", s["id"]}})["error"],
            "Speech model 'medium' isn't downloaded yet. Open Settings → Voice → download a model.");
}

TEST_F(VideoSocket, CompileAndEditASeededVideo) {
  const fs::path prompt = home_.root() / "Documents" / "korvale" / "prompts" / "p1";
  const fs::path d = prompt / "videos" / "v1";
  spit(home_.root() / "data" / "app.korvale.desktop" / "last-active-prompt.json", R"({"id":"p1"})");
  spit(d / "frames" / "kept" / "frame-00-00.webp", "a");
  spit(d / "frames" / "kept" / "frame-00-04.webp", "b");
  spit(d / "transcript.json",
       R"({"version":2,"source":"local","segments":[],"words":[{"text":"fix","start_s":1.2,"end_s":1.4},)"
       R"({"text":"this","start_s":1.5,"end_s":1.9},{"text":"here","start_s":4.0,"end_s":4.4}]})");
  Json compiled = call("video_compile_prompt", {{"id", "v1"}, {"polish", false}})["ok"];
  EXPECT_EQ(compiled["markdown"],
            "The user pointed at these screenshots and described a change. Each `@frame-mm-ss` is the screenshot at that "
            "moment, and the quoted line under it is what the user was saying while that screenshot was on screen. A "
            "frame with no quote is one they said nothing about.\n\n[00:00] @frame-00-00\n\"fix this\"\n\n[00:04] "
            "@frame-00-04\n\"here\"\n\n");
  EXPECT_EQ(compiled["frame_count"], 2);
  EXPECT_EQ(compiled["polished"], false);
  EXPECT_EQ(call("video_set_dropped", {{"id", "v1"}, {"dropped", {"frame-00-04.webp"}}})["ok"], nullptr);
  Json detail = call("video_get_detail", {{"id", "v1"}})["ok"];
  ASSERT_EQ(detail["frames"].size(), 2u) << detail.dump();
  EXPECT_EQ(detail["frames"][0]["dropped"], false);
  EXPECT_EQ(detail["frames"][1]["dropped"], true);
  Json list = call("video_list", Json::object())["ok"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["thumb_path"], (d / "frames" / "kept" / "frame-00-00.webp").string());
  // The clipboard's video commands use the same resolvers.
  spit(d / "source.mp4", "m");
  EXPECT_EQ(call("clipboard_copy_video_path", {{"id", "v1"}})["ok"], nullptr);
  EXPECT_EQ(call("clipboard_start_frame_drag", {{"windowLabel", "main"}, {"id", "v1"}, {"file", "frame-00-04.webp"}})["ok"],
            nullptr);
  ASSERT_TRUE(client_->send(Json{{"id", 900}, {"platform", "drags"}, {"args", Json::object()}}));
  auto drags = client_->next_matching("id", 900);
  ASSERT_TRUE(drags);
  EXPECT_EQ((*drags)["ok"].back()["items"][0]["url"], "file://" + (d / "frames" / "kept" / "frame-00-04.webp").string());
  ASSERT_TRUE(client_->send(Json{{"id", 901}, {"platform", "pasteboard"}, {"args", Json::object()}}));
  auto board = client_->next_matching("id", 901);
  ASSERT_TRUE(board);
  EXPECT_EQ((*board)["ok"]["items"][0]["text"], (d / "source.mp4").string());
  EXPECT_EQ(call("video_save_segments", {{"id", "v1"}, {"segments", Json::array({{{"start_s", 0}, {"end_s", 1}}})}})["error"],
            "invalid args `segments` for command `video_save_segments`: missing field `text`");
}

// The active prompt is deleted from a second client while an import into it
// is at work: the deletion waits for the import, and afterwards the prompt's
// folder is gone for good (the import's later steps never make it again).
TEST_F(VideoSocket, AnImportWhosePromptIsDeletedMeanwhileDoesNotBringTheFolderBack) {
  fs::copy_file(clip("av.mp4"), home_.root() / "Demo.mp4");
  Json made = call("prompts_create", Json::object());
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  const std::string prompt = made["ok"]["id"];
  const fs::path folder = home_.root() / "Documents" / "korvale" / "prompts" / prompt;
  ASSERT_TRUE(fs::is_directory(folder));

  ASSERT_TRUE(client_->send(Json{{"id", 500}, {"command", "video_import"},
                                 {"args", {{"path", (home_.root() / "Demo.mp4").string()}}}, {"window", "main"}}));
  // Under way: its folder is made and the audio is being read.
  Json import;
  for (int i = 0; i < 200 && import.is_null(); ++i) {
    auto m = client_->next(std::chrono::seconds(30));
    ASSERT_TRUE(m) << "no progress from the import";
    if (m->contains("event") && (*m)["payload"]["stage"] == "extract_audio") break;
    if ((*m)["id"] == 500) import = *m;
  }
  auto other = SocketClient::connect();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->send(Json{{"id", 1}, {"command", "prompts_delete"}, {"args", {{"id", prompt}}}, {"window", "main"}}));
  auto deleted = other->next_matching("id", 1, std::chrono::seconds(30));
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->contains("ok")) << deleted->dump();
  if (import.is_null()) {
    auto r = client_->next_matching("id", 500, std::chrono::seconds(30));
    ASSERT_TRUE(r);
    import = *r;
  }
  // The import finished first; the deletion then took everything it made.
  EXPECT_TRUE(import.contains("ok")) << import.dump();
  EXPECT_FALSE(fs::exists(folder));
  const Json listed = call("prompts_list", Json::object());
  for (const auto& p : listed["ok"]) EXPECT_NE(p["id"], prompt);
}
