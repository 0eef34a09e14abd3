// Frame extraction and audio extraction on ffmpeg, with real clips and stubs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "media/audio_extract/audio_extract.hpp"
#include "media/frame_extract/frame_extract.hpp"
#include "media/image/image.hpp"
#include "support/app_fixture.hpp"
#include "support/images.hpp"
#include "support/irregular_file_kinds.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::videotest;

namespace {

class Extract : public testsupport::AppFixture {
 protected:
  fs::path out() const { return home_.root() / "out"; }
};

}  // namespace

TEST(FrameExtractArgs, FilterAndArgumentVector) {
  const std::pair<float, const char*> rates[] = {{1.0f, "fps=1"}, {2.5f, "fps=2.5"}, {4.0f, "fps=4"}, {1.05f, "fps=1.05"}};
  for (auto [rate, text] : rates) EXPECT_EQ(frame_extract::fps_filter(rate), text);
  EXPECT_EQ(frame_extract::extract_args("/v/in.mp4", "/o/frame-%04d.png", 2.5f),
            (std::vector<std::string>{"-y", "-hide_banner", "-loglevel", "error", "-i", "/v/in.mp4", "-vf", "fps=2.5",
                                      "/o/frame-%04d.png"}));
  EXPECT_EQ(audio_extract::extract_args("/v/in.mp4"),
            (std::vector<std::string>{"-y", "-hide_banner", "-loglevel", "error", "-i", "/v/in.mp4", "-vn", "-ac", "1",
                                      "-ar", "16000", "-f", "f32le", "-"}));
}

TEST_F(Extract, ClipsGiveLosslessWebpFramesAtTheRate) {
  run_app([&](const fw::AppHandle& app) {
    auto frames = frame_extract::extract_frames(app, clip("av.mp4"), out() / "one", 1.0f);
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), 5u);
    EXPECT_EQ(names_in(out() / "one"), (std::vector<std::string>{"frame-0001.webp", "frame-0002.webp", "frame-0003.webp",
                                                                 "frame-0004.webp", "frame-0005.webp"}));
    // Pixels equal to ffmpeg's own PNGs of the same clip.
    auto png = fw::process::run({"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-i", clip("av.mp4").string(),
                                 "-vf", "fps=1", (out() / "png-%04d.png").string()});
    ASSERT_TRUE(png && png->success());
    for (int i = 1; i <= 5; ++i) {
      auto a = image::decode_file(out() / "one" / fmt::format("frame-{:04}.webp", i));
      auto b = image::decode_file(out() / fmt::format("png-{:04}.png", i));
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(*a == *b) << i;
    }

    auto more = frame_extract::extract_frames(app, clip("av.mp4"), out() / "more", 2.5f);
    ASSERT_TRUE(more) << more.error();
    EXPECT_EQ(more->size(), 13u);
    auto none = frame_extract::extract_frames(app, clip("short.mp4"), out() / "short", 1.0f);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
  });
}

TEST_F(Extract, FailuresNameTheirCause) {
  run_app([&](const fw::AppHandle& app) {
    spit(home_.root() / "noise.mp4", std::string("\x13\x37 not a video at all \x01\x02"));
    auto bad = frame_extract::extract_frames(app, home_.root() / "noise.mp4", out(), 1.0f);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("ffmpeg exited with exit status: 1: ")) << bad.error();
    EXPECT_NE(bad.error().find("Invalid data found when processing input"), std::string::npos) << bad.error();

    use_ffmpeg(app, "ffmpeg-that-is-not-installed");
    auto missing = frame_extract::extract_frames(app, clip("av.mp4"), out(), 1.0f);
    EXPECT_EQ(missing.error(), "ffmpeg not found in $PATH — install with `sudo apt install ffmpeg`");
    auto missing_audio = audio_extract::extract_f32_samples(app, clip("av.mp4"));
    EXPECT_EQ(missing_audio.error(), missing.error());
    use_ffmpeg(app, (home_.root() / "app" / "ffmpeg").string());
    EXPECT_EQ(frame_extract::extract_frames(app, clip("av.mp4"), out(), 1.0f).error(),
              "bundled ffmpeg missing — reinstall the app");
  });
}

TEST_F(Extract, TranscodingStopsAtACorruptPngAndKeepsEarlierFrames) {
  const fs::path dir = out();
  spit(dir / "frame-0001.png", testsupport::png_of(testsupport::pattern(6, 4, 1)));
  spit(dir / "frame-0002.png", "not a png");
  spit(dir / "frame-0003.png", testsupport::png_of(testsupport::pattern(6, 4, 3)));
  spit(dir / "notes.png", "left alone");
  auto r = frame_extract::transcode_pngs_to_webp(dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("open " + (dir / "frame-0002.png").string() + ": ")) << r.error();
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"frame-0001.webp", "frame-0002.png", "frame-0003.png", "notes.png"}));
  EXPECT_EQ(*image::decode_file(dir / "frame-0001.webp"), testsupport::pattern(6, 4, 1));
}

// Something other than a regular file where a frame is to be written is
// refused at once (never waited on, never written through); with it gone the
// same frames transcode.
TEST_F(Extract, AFrameNameTakenByNoRegularFileIsRefusedAtOnce) {
  using testsupport::IrregularKind;
  const fs::path dir = out();
  for (const auto kind : testsupport::irregular_kinds()) {
    SCOPED_TRACE(testsupport::irregular_name(kind));
    spit(dir / "frame-0001.png", testsupport::png_of(testsupport::pattern(6, 4, 1)));
    const fs::path webp = dir / "frame-0001.webp";
    ASSERT_TRUE(testsupport::put_irregular(webp, kind));
    auto r = testsupport::answer_within<Result<frame_extract::FrameList>>(
        [dir] { return frame_extract::transcode_pngs_to_webp(dir); });
    ASSERT_TRUE(r) << "no answer";
    const std::string reason = kind == IrregularKind::folder ? "Is a directory" : "not a regular file";
    EXPECT_EQ(*r, Result<frame_extract::FrameList>(fail("save " + webp.string() + ": " + reason)));
    EXPECT_TRUE(fs::exists(dir / "frame-0001.png"));  // kept for the next try
    testsupport::remove_irregular(webp);
    auto again = frame_extract::transcode_pngs_to_webp(dir);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, (frame_extract::FrameList{webp}));
    EXPECT_EQ(*image::decode_file(webp), testsupport::pattern(6, 4, 1));
    fs::remove(webp);
  }
}

TEST(FrameList, OrdersByFrameNumberAndSkipsOtherFiles) {
  testsupport::TempHome home;
  const fs::path dir = home.root() / "raw";
  for (auto n : {"frame-10000.webp", "frame-9999.webp", "frame-0002.webp", "frame-0001.png", "other.webp", "frame-x.webp"})
    spit(dir / n, "x");
  auto list = frame_extract::list_frames(dir);
  ASSERT_TRUE(list);
  std::vector<std::string> got;
  for (auto& p : *list) got.push_back(p.filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{"frame-0002.webp", "frame-9999.webp", "frame-10000.webp", "frame-x.webp"}));
  EXPECT_TRUE(frame_extract::list_frames(home.root() / "nowhere")->empty());
}

TEST_F(Extract, AudioSamplesAndStubOutputs) {
  run_app([&](const fw::AppHandle& app) {
    auto av = audio_extract::extract_f32_samples(app, clip("av.mp4"));
    ASSERT_TRUE(av) << av.error();
    EXPECT_EQ(av->second, 16000u);
    EXPECT_NEAR(static_cast<double>(av->first.size()), 80213.0, 400.0);

    struct Case {
      const char* name;
      std::string body;
      std::string error;
    };
    const Case cases[] = {
        {"six bytes", "printf 'abcdef'", "audio byte count 6 not divisible by 4 (truncated f32)"},
        {"nothing", "exit 0", "no audio captured (silent track or no audio stream)"},
        {"a loud failure", "head -c 204800 /dev/zero | tr '\\000' 'e' >&2; printf '\\000\\000\\200\\077'; echo '  bad input  ' >&2; exit 1",
         "ffmpeg exited with exit status: 1: "},
    };
    for (const auto& c : cases) {
      use_ffmpeg(app, write_stub(home_.root() / "stub" / c.name / "ffmpeg", c.body).string());
      auto r = audio_extract::extract_f32_samples(app, clip("av.mp4"));
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error().substr(0, 200);
      if (std::string_view(c.name) == "a loud failure") {
        EXPECT_TRUE(r.error().ends_with("eee  bad input")) << "trimmed";
      }
    }
    use_ffmpeg(app, write_stub(home_.root() / "stub" / "one" / "ffmpeg", "printf '\\000\\000\\200\\077'").string());
    EXPECT_EQ(audio_extract::extract_f32_samples(app, clip("av.mp4"))->first, std::vector<float>{1.0f});
  });
}
