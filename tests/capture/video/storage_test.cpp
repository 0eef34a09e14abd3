// The video folder's records and small storage operations.
#include <gtest/gtest.h>

#include "modules/library/prompts/crud.hpp"
#include "modules/capture/video/storage.hpp"
#include "support/app_fixture.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::videotest;
namespace st = korvale::video::storage;
namespace vt = korvale::video::types;

TEST(VideoStorage, Extensions) {
  const std::tuple<const char*, std::optional<std::string>, bool> cases[] = {
      {"/a/Clip.MoV", "mov", true},   {"x.webm", "webm", true}, {"x.M4V", "m4v", true}, {"x.mkv", "mkv", true},
      {"README", std::nullopt, false}, {".mp4", std::nullopt, false}, {"name.", "", false}, {"a.tar.MP4", "mp4", true},
      {"notes.txt", "txt", false},    {"x.\xff", std::nullopt, false},
  };
  for (auto& [path, ext, video] : cases) {
    EXPECT_EQ(st::lowercased_ext(path), ext) << path;
    EXPECT_EQ(st::ext_is_video(path), video) << path;
  }
}

TEST(VideoStorage, TranscriptPreview) {
  testsupport::TempHome home;
  const fs::path p = home.root() / "transcript.txt";
  EXPECT_FALSE(st::read_transcript_meta(p));
  const std::string s140(140, 'a');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  hello\n\n\tworld  ", "hello world"},
      {" \n\t ", std::nullopt},
      {s140, s140},
      {s140 + "é", s140 + "…"},
      {"bad \xff utf8", std::nullopt},
  };
  for (auto& [text, preview] : cases) {
    spit(p, text);
    auto meta = st::read_transcript_meta(p);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->first, p.string());
    EXPECT_EQ(meta->second, preview) << text;
  }
}

TEST(VideoStorage, RecordsReadStrictlyAndWriteBack) {
  const std::pair<std::string, std::string> kept_errors[] = {
      {R"({"version":1,"frames":[]})", "missing field `fps`"},
      {R"({"version":1,"fps":1.0,"fps":2.0,"frames":[]})", "duplicate field `fps`"},
      {R"({"version":1,"fps":null,"frames":[]})", "invalid type"},
  };
  for (auto& [text, error] : kept_errors) {
    auto r = util::read_record<vt::KeptMetaDoc>(std::string_view(text));
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
  }
  auto kept = util::read_record<vt::KeptMetaDoc>(std::string_view(R"({"version":1,"fps":2.5,"frames":[{"file":"a","timestamp_s":0.4}],"x":1})"));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->keep_all);
  EXPECT_EQ(util::to_json_pretty(kept->to_json()),
            "{\n  \"version\": 1,\n  \"fps\": 2.5,\n  \"keep_all\": false,\n  \"frames\": [\n    {\n      \"file\": \"a\",\n"
            "      \"timestamp_s\": 0.4\n    }\n  ]\n}");

  auto t = util::read_record<vt::TranscriptDoc>(std::string_view(R"({"version":2,"source":"local","segments":[]})"));
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->words.empty());
  EXPECT_FALSE(util::read_record<vt::TranscriptDoc>(std::string_view(R"({"version":2,"source":"local","words":[]})")));
}

TEST(VideoStorage, Prefs) {
  struct Case {
    uint64_t max;
    float fps;
    bool dedup;
    st::FramePrefs want;
  };
  const Case cases[] = {
      {0, 0.5f, true, {1, 1.0f, false}}, {12, 2.5f, false, {12, 2.5f, true}}, {30, 10.0f, true, {30, 4.0f, false}},
      {5, NAN, true, {5, 1.0f, false}},  {5, INFINITY, true, {5, 1.0f, false}},
  };
  for (auto& c : cases) {
    auto p = st::prefs_from(c.max, c.fps, c.dedup);
    EXPECT_EQ(p.max_kept, c.want.max_kept);
    EXPECT_EQ(p.fps, c.want.fps);
    EXPECT_EQ(p.keep_all, c.want.keep_all);
  }
}

class VideoFolder : public testsupport::AppFixture {};

TEST_F(VideoFolder, KeptMetaFallbackDroppedAndSource) {
  run_app([&](const fw::AppHandle& app) {
    const std::string prompt = *prompts::crud::ensure_active(app);
    const fs::path d = *st::video_dir(app, prompt, "v1");
    EXPECT_EQ(*st::kept_meta_path(app, prompt, "v1"), d / "frames" / "kept-meta.json");
    EXPECT_EQ(st::video_dir(app, prompt, "..").error(), "invalid id: \"..\"");
    EXPECT_EQ(st::video_dir(app, "../x", "v1").error(), "invalid id: \"../x\"");

    EXPECT_FALSE(*st::load_kept_meta_resolved(app, prompt, "v1"));
    spit(d / "frames" / "kept" / "kept-meta.json", R"({"version":1,"fps":3.0,"frames":[]})");
    EXPECT_EQ((*st::load_kept_meta_resolved(app, prompt, "v1"))->fps, 3.0f);
    vt::KeptMetaDoc doc;
    doc.fps = 2.0f;
    ASSERT_TRUE(st::write_kept_meta(app, prompt, "v1", doc));
    EXPECT_FALSE(fs::exists(d / "frames" / "kept" / "kept-meta.json"));
    EXPECT_EQ((*st::load_kept_meta_resolved(app, prompt, "v1"))->fps, 2.0f);
    spit(d / "frames" / "kept-meta.json", "{");
    EXPECT_TRUE(st::load_kept_meta_resolved(app, prompt, "v1").error().starts_with("parse kept-meta: "));

    EXPECT_TRUE(st::load_dropped(app, prompt, "v1").empty());
    spit(d / "frames" / "dropped.json", R"(["b","a","b"])");
    EXPECT_EQ(st::load_dropped(app, prompt, "v1"), (std::set<std::string>{"a", "b"}));
    spit(d / "frames" / "dropped.json", R"({"a":1})");
    EXPECT_TRUE(st::load_dropped(app, prompt, "v1").empty());

    EXPECT_FALSE(st::find_source_in_dir(d));
    spit(d / "sourcefile.mp4", "x");
    EXPECT_FALSE(st::find_source_in_dir(d));
    spit(d / "source.MOV", "x");
    EXPECT_EQ(st::find_source_in_dir(d), (d / "source.MOV").string());
    EXPECT_FALSE(st::find_source_in_dir(d / "nowhere"));

    auto none = st::resolve_frames_dir(app, prompt, "v1");
    EXPECT_EQ(none.error(), "no frames found (neither kept nor raw)");
    spit(d / "frames" / "raw" / "frame-0001.webp", "x");
    EXPECT_EQ(st::resolve_frames_dir(app, prompt, "v1")->first, d / "frames" / "raw");
    spit(d / "frames" / "kept" / "frame-00-00.webp", "x");
    EXPECT_EQ(st::resolve_frames_dir(app, prompt, "v1")->first, d / "frames" / "kept");
  });
}
