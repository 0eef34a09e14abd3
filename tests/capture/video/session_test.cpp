// Import, processing, re-extraction and transcription of videos in a
// headless app, with real ffmpeg, stubs and a fake speech engine.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/capture/video/session.hpp"
#include "modules/capture/video/storage.hpp"
#include "modules/capture/video/transcription.hpp"
#include "support/app_fixture.hpp"
#include "util/json_read.hpp"
#include "util/uuid.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::videotest;
namespace vs = korvale::video::session;
namespace st = korvale::video::storage;
using video::types::TranscribeOutput;

namespace {

// Every path under `root` with its size and bytes, for "nothing changed".
std::string tree(const fs::path& root) {
  std::string out;
  std::error_code ec;
  std::vector<std::string> lines;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string line = it->path().string();
    if (it->is_regular_file()) line += " " + slurp(it->path());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  for (auto& l : lines) out += l + "\n";
  return out;
}

class Videos : public testsupport::AppFixture {
 protected:

  // A fake speech engine answering `out`, counting its calls.
  void fake_speech(const fw::AppHandle& app, Result<TranscribeOutput> out) {
    fw::edit_services<video::transcription::Services>(app, [this, out](video::transcription::Services& s) {
      s.transcribe = [this, out](const fw::AppHandle&, whisper::types::WhisperState&, std::vector<float> samples,
                                 uint32_t rate, std::optional<std::string> lang) -> Result<TranscribeOutput> {
        ++speech_calls_;
        last_samples_ = samples.size();
        EXPECT_EQ(rate, 16000u);
        EXPECT_FALSE(lang);
        return out;
      };
    });
  }
  static std::string prompt(const fw::AppHandle& app) { return *prompts::crud::ensure_active(app); }
  static fs::path dir(const fw::AppHandle& app, const std::string& id) { return *st::video_dir(app, prompt(app), id); }
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (auto& e : events("video://"))
      out.push_back(e.name == "video://progress" ? e.payload["stage"].get<std::string>() : e.name);
    return out;
  }
  Json import(const fw::AppHandle& app, const fs::path& p) {
    auto r = vs::video_import(app, p.string());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  int speech_calls_ = 0;
  size_t last_samples_ = 0;
};

}  // namespace

TEST_F(Videos, ImportLinksTheSourceTranscribesAndSelects) {
  run_app([&](const fw::AppHandle& app) {
    TranscribeOutput said{{{0.5f, 1.5f, "hello there"}}, {{"hello", 0.5f, 0.9f}, {"there", 1.0f, NAN}}, " hello there "};
    fake_speech(app, said);
    fs::copy_file(clip("av.mp4"), home_.root() / "Demo.MP4");
    Json s = import(app, home_.root() / "Demo.MP4");
    const std::string id = s["id"];
    EXPECT_TRUE(util::is_uuid_v4(id));
    const fs::path d = dir(app, id);
    EXPECT_TRUE(fs::is_symlink(d / "source.mp4"));
    EXPECT_EQ(fs::read_symlink(d / "source.mp4"), home_.root() / "Demo.MP4");
    EXPECT_EQ(s["source_path"], (d / "source.mp4").string());
    EXPECT_EQ(s["raw_frame_count"], 5);
    EXPECT_EQ(names_in(d / "frames" / "raw").size(), 5u);
    EXPECT_EQ(s["kept_frame_count"], names_in(d / "frames" / "kept").size());
    EXPECT_EQ(s["transcript_path"], (d / "transcript.txt").string());
    EXPECT_EQ(s["transcript_segments_path"], (d / "transcript.json").string());
    EXPECT_EQ(s["transcript_preview"], "hello there");
    EXPECT_TRUE(s["thumb_path"].is_null());
    EXPECT_EQ(slurp(d / "transcript.txt"), " hello there ");
    EXPECT_NEAR(double(last_samples_), 80213.0, 400.0);
    // The engine's NaN word time is stored as 0.0 and the file reads back.
    auto doc = st::load_transcript_segments(d / "transcript.json");
    ASSERT_TRUE(doc && *doc) << (doc ? "missing" : doc.error());
    EXPECT_EQ((*doc)->words[1].end_s, 0.0f);
    EXPECT_EQ((*doc)->words[1].text, "there");
    EXPECT_EQ(stages(), (std::vector<std::string>{"extract_audio", "transcribe", "video://transcribed", "extract_frames",
                                                  "dedup", "video://changed"}));
    EXPECT_EQ(named("video://changed")[0].payload, s);

    // A second run of the pipeline leaves an existing transcript alone.
    clear_events();
    auto again = vs::video_process(app, id);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(speech_calls_, 1);
    EXPECT_EQ(stages(), (std::vector<std::string>{"dedup", "video://changed"}));
  });
}

TEST_F(Videos, ImportRefusesBadPathsBeforeAnyFolder) {
  run_app([&](const fw::AppHandle& app) {
    spit(home_.root() / "notes.txt", "x");
    spit(home_.root() / "README", "x");
    const std::pair<std::string, std::string> cases[] = {
        {(home_.root() / "notes.txt").string(), "unsupported video format: .txt (try mp4/mov/mkv/webm/m4v)"},
        {(home_.root() / "README").string(), "unsupported video format: .<none> (try mp4/mov/mkv/webm/m4v)"},
        {(home_.root() / "gone.mp4").string(), "file not found: " + (home_.root() / "gone.mp4").string()},
    };
    for (auto& [path, error] : cases) EXPECT_EQ(vs::video_import(app, path).error(), error);
    EXPECT_FALSE(fs::exists(home_.root() / "Documents" / "korvale"));
  });
}

TEST_F(Videos, SilentClipsSelectByPictureAndShortOnesGiveNothing) {
  run_app([&](const fw::AppHandle& app) {
    fake_speech(app, TranscribeOutput{});
    Json s = import(app, clip("scenes.mp4"));
    const fs::path d = dir(app, s["id"]);
    EXPECT_EQ(speech_calls_, 0) << "no audio stream";
    EXPECT_FALSE(fs::exists(d / "transcript.txt"));
    EXPECT_EQ(names_in(d / "frames" / "kept"), (std::vector<std::string>{"frame-00-00.webp", "frame-00-04.webp",
                                                                          "frame-00-08.webp", "frame-00-11.webp"}));
    EXPECT_EQ(slurp(d / "frames" / "kept-meta.json"), slurp(fs::path(KORVALE_SOURCE_DIR) / "tests/capture/video/golden_kept_meta.json"));

    // Speech from 5 s to 6 s keeps the frames spoken over.
    spit(d / "transcript.json", R"({"version":2,"source":"local","segments":[{"start_s":5.0,"end_s":6.0,"text":"x"}]})");
    auto spoken = vs::video_process(app, s["id"]);
    ASSERT_TRUE(spoken) << spoken.error();
    EXPECT_EQ(names_in(d / "frames" / "kept"), (std::vector<std::string>{"frame-00-00.webp", "frame-00-04.webp", "frame-00-05.webp",
                                                                          "frame-00-08.webp", "frame-00-11.webp"}));
    auto all = vs::video_reextract(app, s["id"], 1.0, true);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ((*all)["kept_frame_count"], 12);
    EXPECT_EQ(st::load_kept_meta(d / "frames" / "kept-meta.json")->value().keep_all, true);

    Json tiny = import(app, clip("short.mp4"));
    EXPECT_EQ(tiny["raw_frame_count"], 0);
    EXPECT_EQ(tiny["kept_frame_count"], 0);
  });
}

TEST_F(Videos, ReextractAtClampedRatesDropsEditsAndNeedsTheSource) {
  run_app([&](const fw::AppHandle& app) {
    Json s = import(app, clip("av.mp4"));
    const std::string id = s["id"];
    const fs::path d = dir(app, id);
    const std::pair<double, size_t> rates[] = {{0.0, 5}, {9.0, 20}, {2.5, 13}};
    for (auto [fps, frames] : rates) {
      spit(d / "frames" / "dropped.json", R"(["frame-00-01.webp"])");
      spit(d / "prompt.md", "mine");
      auto r = vs::video_reextract(app, id, fps, true);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["raw_frame_count"], frames) << fps;
      EXPECT_EQ(names_in(d / "frames" / "raw").size(), frames) << fps;
      EXPECT_FALSE(fs::exists(d / "frames" / "dropped.json"));
      EXPECT_FALSE(fs::exists(d / "prompt.md"));
    }

    // Without a source nothing is touched.
    fs::remove(d / "source.mp4");
    const std::string before = tree(d);
    EXPECT_EQ(vs::video_reextract(app, id, 2.0, false).error(), "source video missing — can't regenerate frames");
    EXPECT_EQ(tree(d), before);

    // Raw frames present: no ffmpeg runs (a failing stub would show).
    use_ffmpeg(app, write_stub(home_.root() / "stub" / "ffmpeg", "echo ran >&2; exit 1").string());
    clear_events();
    auto processed = vs::video_process(app, id);
    ASSERT_TRUE(processed) << processed.error();
    EXPECT_EQ(stages(), (std::vector<std::string>{"dedup", "video://changed"}));
    EXPECT_EQ((*processed)["source_path"], "");
    EXPECT_GT((*processed)["created_at"].get<uint64_t>(), 1600000000u);

    fs::remove_all(d / "frames" / "raw");
    EXPECT_EQ(vs::video_process(app, id).error(), "no raw frames and no source video to re-extract from");
  });
}

TEST(ReextractRate, ClampedAfterReadingAsDouble) {
  const std::pair<double, float> cases[] = {{0.0, 1.0f}, {9.0, 4.0f}, {2.5f, 2.5f}, {1e39, 1.0f}, {-1e39, 1.0f},
                                            {NAN, 1.0f}, {-INFINITY, 1.0f}, {-3.0, 1.0f}, {3.4e38, 4.0f}};
  for (auto [in, out] : cases) EXPECT_EQ(vs::clamp_reextract_fps(in), out) << in;
}

TEST_F(Videos, MalformedIdsTouchNothing) {
  run_app([&](const fw::AppHandle& app) {
    Json s = import(app, clip("av.mp4"));
    const fs::path root = home_.root() / "Documents";
    const std::string before = tree(root);
    auto& whisper = app.state_or_default<whisper::types::WhisperState>();
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "../" + prompt(app)}) {
      EXPECT_TRUE(vs::video_process(app, id).error().starts_with("invalid id: ")) << id;
      EXPECT_TRUE(vs::video_reextract(app, id, 1.0, false).error().starts_with("invalid id: ")) << id;
      EXPECT_TRUE(video::transcription::video_transcribe(app, whisper, id).error().starts_with("invalid id: ")) << id;
    }
    EXPECT_EQ(tree(root), before);
  });
}

TEST_F(Videos, TranscribeCommandReplacesBothFiles) {
  run_app([&](const fw::AppHandle& app) {
    Json s = import(app, clip("av.mp4"));
    const std::string id = s["id"];
    const fs::path d = dir(app, id);
    auto& whisper = app.state_or_default<whisper::types::WhisperState>();
    EXPECT_FALSE(fs::exists(d / "transcript.txt")) << "the placeholder engine writes nothing";

    fake_speech(app, TranscribeOutput{{{0.0f, 1.0f, "one"}}, {}, "one"});
    auto first = video::transcription::video_transcribe(app, whisper, id);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (Json{{"text", "one"}, {"path", (d / "transcript.txt").string()}}));
    EXPECT_TRUE(fs::exists(d / "transcript.json"));

    fake_speech(app, TranscribeOutput{{}, {}, ""});
    ASSERT_TRUE(video::transcription::video_transcribe(app, whisper, id));
    EXPECT_EQ(slurp(d / "transcript.txt"), "");
    EXPECT_FALSE(fs::exists(d / "transcript.json"));

    fake_speech(app, std::unexpected(std::string("engine says no")));
    EXPECT_EQ(video::transcription::video_transcribe(app, whisper, id).error(), "engine says no");
    fs::remove(d / "source.mp4");
    EXPECT_EQ(video::transcription::video_transcribe(app, whisper, id).error(),
              "source video missing — was the recording deleted?");
  });
}

TEST_F(Videos, NoActivePromptForCommandsOnExistingVideos) {
  run_app([&](const fw::AppHandle& app) {
    auto& whisper = app.state_or_default<whisper::types::WhisperState>();
    EXPECT_EQ(vs::video_process(app, "v").error(), "no active prompt");
    EXPECT_EQ(vs::video_reextract(app, "v", 1.0, false).error(), "no active prompt");
    EXPECT_EQ(video::transcription::video_transcribe(app, whisper, "v").error(), "no active prompt");
  });
}
