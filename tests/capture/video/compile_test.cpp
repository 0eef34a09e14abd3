// Prompt compilation: composers, goldens, polish through a fake transform,
// and the copies on the recorded pasteboard.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/llm/keys.hpp"
#include "modules/library/prompts/crud.hpp"
#include "modules/capture/video/compile.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/capture/video/storage.hpp"
#include "platform/pasteboard.hpp"
#include "support/app_fixture.hpp"
#include "support/loopback_http.hpp"
#include "capture/video/clips.hpp"

using namespace korvale;
using namespace korvale::videotest;
namespace vc = korvale::video::compile;

TEST(Compose, ConstantsAndLabels) {
  EXPECT_EQ(vc::BY_FRAME_HEADER.size(), 265u);
  EXPECT_EQ(vc::TIMELINE_HEADER.size(), 158u);
  EXPECT_EQ(vc::POLISH_SYSTEM_PROMPT.size(), 1676u);
  EXPECT_EQ(std::count(vc::POLISH_SYSTEM_PROMPT.begin(), vc::POLISH_SYSTEM_PROMPT.end(), '\n'), 11);
  const std::pair<float, const char*> labels[] = {{7.0f, "00:07"},      {59.5f, "01:00"},      {3599.4f, "59:59"},
                                                  {3599.5f, "1:00:00"},  {43389.0f, "12:03:09"}, {-3.0f, "00:00"},
                                                  {NAN, "00:00"}};
  for (auto [t, label] : labels) EXPECT_EQ(vc::time_label(t), label) << t;
}

TEST(Compose, ByFrameAndTimeline) {
  const std::vector<vc::FrameEntry> two = {{"@frame-00-00", 0.0f}, {"@frame-00-04", 4.0f}};
  EXPECT_EQ(vc::compose_by_frame(two, {{1.2f, "fix"}, {1.5f, "this"}, {4.0f, "here"}}),
            "[00:00] @frame-00-00\n\"fix this\"\n\n[00:04] @frame-00-04\n\"here\"\n\n");
  // Words before the first frame go to it; after the last, to the last; a
  // frame without words has no quote; NaN starts belong nowhere.
  EXPECT_EQ(vc::compose_by_frame({{"@a", 2.0f}, {"@b", 4.0f}, {"@c", 6.0f}}, {{0.5f, "early"}, {NAN, "lost"}, {9.0f, "late"}}),
            "[00:02] @a\n\"early\"\n\n[00:04] @b\n\n[00:06] @c\n\"late\"\n\n");
  EXPECT_EQ(vc::compose_by_frame({}, {{1.0f, "x"}}), "");
  EXPECT_EQ(vc::compose_timeline({{"@frame-00-04", 4.0f}, {"@frame-00-00", 0.0f}}, {{4.0f, 5.0f, "  same time  "}, {NAN, 1.0f, "nan"}}),
            "[00:00] @frame-00-00\n\n[00:04] @frame-00-04\n\n[00:04 \u2013 00:05] same time\n\n[00:00 \u2013 00:01] nan\n\n");
}

namespace {

class Compile : public testsupport::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    platform::testing::pasteboard::reset();
  }
  // A video folder with kept frames named after `times` and optional files.
  fs::path seed(const fw::AppHandle& app, const std::vector<std::string>& kept) {
    prompt_ = *prompts::crud::ensure_active(app);
    const fs::path d = *video::storage::video_dir(app, prompt_, "v1");
    for (auto& k : kept) spit(d / "frames" / "kept" / k, "webp:" + k);
    return d;
  }
  static std::vector<platform::PasteboardItem> board() { return platform::pasteboard().items(); }
  std::string prompt_;
};

const char* kWords =
    R"({"version":2,"source":"local","segments":[{"start_s":1.0,"end_s":4.5,"text":"fix this here"}],)"
    R"("words":[{"text":"fix","start_s":1.2,"end_s":1.4},{"text":" this ","start_s":1.5,"end_s":1.9},)"
    R"({"text":"  ","start_s":2.0,"end_s":2.1},{"text":"here","start_s":4.0,"end_s":4.4}]})";

}  // namespace

TEST_F(Compile, GoldensForEachTranscriptShape) {
  run_app([&](const fw::AppHandle& app) {
    const fs::path d = seed(app, {"frame-00-00.webp", "frame-00-04.webp"});
    spit(d / "transcript.json", kWords);
    auto words = vc::compile_prompt_inner(app, prompt_, "v1", false);
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(words->markdown, std::string(vc::BY_FRAME_HEADER) +
                                   "[00:00] @frame-00-00\n\"fix this\"\n\n[00:04] @frame-00-04\n\"here\"\n\n");
    EXPECT_EQ(words->frame_count, 2u);

    // Segments only: the timeline; a frame and a segment at one time, frame first.
    spit(d / "transcript.json", R"({"version":2,"source":"local","segments":[{"start_s":4.0,"end_s":6.0,"text":" look "}]})");
    EXPECT_EQ(vc::compile_prompt_inner(app, prompt_, "v1", false)->markdown,
              std::string(vc::TIMELINE_HEADER) +
                  "[00:00] @frame-00-00\n\n[00:04] @frame-00-04\n\n[00:04 \u2013 00:06] look\n\n");

    // transcript.txt alone: one segment from 0 to the last frame.
    fs::remove(d / "transcript.json");
    spit(d / "frames" / "kept" / "frame-00-08.webp", "x");
    spit(d / "transcript.txt", " all of it ");
    EXPECT_EQ(vc::compile_prompt_inner(app, prompt_, "v1", false)->markdown,
              std::string(vc::TIMELINE_HEADER) +
                  "[00:00] @frame-00-00\n\n[00:00 \u2013 00:08] all of it\n\n[00:04] @frame-00-04\n\n[00:08] @frame-00-08\n\n");

    // Every frame dropped: count 0, the header alone for words.
    fs::remove(d / "transcript.txt");
    spit(d / "transcript.json", kWords);
    spit(d / "frames" / "dropped.json", R"(["frame-00-00.webp","frame-00-04.webp","frame-00-08.webp"])");
    auto none = vc::compile_prompt_inner(app, prompt_, "v1", false);
    EXPECT_EQ(none->frame_count, 0u);
    EXPECT_EQ(none->markdown, vc::BY_FRAME_HEADER);
  });
}

// The default rewrite: the provider's stored key, then one request with the
// given system prompt; the reply is the answer.
TEST_F(Compile, TheDefaultRewriteSendsTheStoredKeyToTheProvider) {
  testsupport::LoopbackHttpServer api([](const testsupport::HttpRequest&) {
    Json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", "Fix it @frame-00-04"}}}}}}};
    return testsupport::HttpResponse{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
  });
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(llm::keys::llm_set_api_key(app, "openai", "sk-video"));
    const settings::types::LlmConfig llm{"openai", api.base_url() + "/v1", "m"};
    auto reply = app.state_or_default<vc::Transform>().get()(app, llm, std::string(vc::POLISH_SYSTEM_PROMPT), "words");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "Fix it @frame-00-04");
    auto reqs = api.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-video");
    Json body = Json::parse(reqs[0].body);
    EXPECT_EQ(body["messages"][0]["content"], std::string(vc::POLISH_SYSTEM_PROMPT));
    EXPECT_EQ(body["messages"][1]["content"], "words");
  });
}

TEST_F(Compile, PolishReplacesOnlyWithARealReply) {
  run_app([&](const fw::AppHandle& app) {
    const fs::path d = seed(app, {"frame-00-00.webp", "frame-00-04.webp"});
    std::string seen_prompt;
    Result<std::string> reply = std::string("Fix it @frame-00-04");
    app.state_or_default<vc::Transform>().set(
        [&](const fw::AppHandle& app, const settings::types::LlmConfig& llm, const std::string& system,
            const std::string&) -> Result<std::string> {
          EXPECT_EQ(llm, settings::io::settings_load(app)->llm);
          seen_prompt = system;
          return reply;
        });
    auto stages = [&] {
      std::vector<std::string> out;
      for (auto& e : named("video://progress")) out.push_back(e.payload["stage"]);
      clear_events();
      return out;
    };
    // No transcript: nothing to polish, no events.
    auto silent = vc::compile_prompt_inner(app, prompt_, "v1", true);
    EXPECT_FALSE(silent->polished);
    EXPECT_TRUE(stages().empty());

    spit(d / "transcript.json", kWords);
    auto polished = vc::compile_prompt_inner(app, prompt_, "v1", true);
    EXPECT_EQ(polished->markdown, "Fix it @frame-00-04");
    EXPECT_TRUE(polished->polished);
    EXPECT_EQ(seen_prompt, vc::POLISH_SYSTEM_PROMPT);
    EXPECT_EQ(stages(), (std::vector<std::string>{"polish", "compiled"}));
    for (Result<std::string> bad : {Result<std::string>("   \n"), Result<std::string>(std::unexpected("provider down"))}) {
      reply = bad;
      auto kept = vc::compile_prompt_inner(app, prompt_, "v1", true);
      EXPECT_FALSE(kept->polished);
      EXPECT_TRUE(kept->markdown.starts_with(vc::BY_FRAME_HEADER));
      EXPECT_EQ(stages(), (std::vector<std::string>{"polish", "compiled"}));
    }
  });
}

TEST_F(Compile, CopiesTextPathsAndBundles) {
  run_app([&](const fw::AppHandle& app) {
    const fs::path d = seed(app, {"frame-00-00.webp", "frame-00-04.webp"});
    using K = platform::PasteboardItem::Kind;
    EXPECT_EQ(*vc::video_copy_frame_paths(app, "v1"), 2u);
    ASSERT_EQ(board().size(), 1u);
    EXPECT_EQ(board()[0].data, (d / "frames/kept/frame-00-00.webp").string() + "  " + (d / "frames/kept/frame-00-04.webp").string());
    EXPECT_EQ(*vc::video_copy_frames(app, "v1"), 2u);
    EXPECT_EQ(board().size(), 2u);  // file URLs (the frames are not decodable images)
    EXPECT_EQ(board()[0].kind, K::FileUrl);

    // A text naming @frame-00-04 twice and a missing frame names one file.
    const fs::path kept = d / "frames" / "kept";
    EXPECT_EQ(vc::referenced_frame_paths("see @frame-00-04 and @frame-00-04, not @frame-09-09 @frame-00-041", kept),
              std::vector<fs::path>{kept / "frame-00-04.webp"});
    // The bundle: the compiled text, then the frames it names.
    EXPECT_EQ(*vc::video_copy_bundle(app, "v1"), 2u);
    ASSERT_EQ(board().size(), 3u);
    EXPECT_EQ(board()[0].kind, K::Text);
    EXPECT_TRUE(board()[0].data.starts_with(vc::TIMELINE_HEADER));
    EXPECT_EQ(board()[2].data, "file://" + (kept / "frame-00-04.webp").string());

    spit(d / "frames" / "dropped.json", R"(["frame-00-00.webp","frame-00-04.webp"])");
    EXPECT_EQ(vc::video_copy_frame_paths(app, "v1").error(), "no frames to copy");
    EXPECT_EQ(vc::video_copy_frames(app, "v1").error(), "no frames to copy");
    EXPECT_EQ(*vc::video_copy_bundle(app, "v1"), 0u);
    ASSERT_EQ(board().size(), 1u);
    EXPECT_EQ(board()[0].kind, K::Text);

    ASSERT_TRUE(vc::video_copy_markdown(app, "# hi"));
    EXPECT_EQ(platform::pasteboard().read_text(), "# hi");
    EXPECT_EQ(vc::video_compile_prompt(app, "..", false).error(), "invalid id: \"..\"");
  });
}
