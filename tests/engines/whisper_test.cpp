#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "engines/whisper/whisper.hpp"
#include "engine_fixtures.hpp"

namespace korvale::engines::whisper {
namespace {

// One thread everywhere: the fixtures are tiny, and ggml's spinning worker
// threads crawl when tests run in parallel on a busy machine.

using korvale::engines::testing::fixture;
using korvale::engines::testing::tone_16k;

std::shared_ptr<Context> tiny() {
  static std::shared_ptr<Context> ctx = [] {
    auto c = Context::load(fixture("tiny-whisper.bin"));
    EXPECT_TRUE(c) << (c ? "" : c.error());
    return c ? *c : nullptr;
  }();
  return ctx;
}

// Times stay inside the 30 s window (in hundredths); token times come from
// whisper.cpp's heuristic and are not ordered for a random-weight model.
void expect_well_formed(const Transcript& t) {
  for (const auto& seg : t.segments) {
    EXPECT_LE(seg.t0, seg.t1);
    EXPECT_GE(seg.t0, 0);
    EXPECT_LE(seg.t1, 3000);
    for (const auto& tok : seg.tokens) {
      EXPECT_GE(tok.t0, 0) << tok.text;
      EXPECT_LE(tok.t1, 3000) << tok.text;
      EXPECT_GE(tok.p, 0.0f);
      EXPECT_LE(tok.p, 1.0f);
      if (tok.special) {
        EXPECT_TRUE(tok.text.starts_with("[_")) << tok.text;
      }
    }
  }
}

TEST(Whisper, LoadsTinyModelAndDecodesOneSecond) {
  EXPECT_EQ(library_version(), "1.9.1");
  auto ctx = tiny();
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->is_multilingual());
  EXPECT_EQ(ctx->n_vocab(), 51865);

  auto t = full_decode(*ctx, tone_16k(1.0), {.language = "en", .n_threads = 1});
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->language, "en");
  expect_well_formed(*t);
  // The random-weight model still talks: segments carry text tokens.
  ASSERT_FALSE(t->segments.empty());
  std::size_t text_tokens = 0;
  for (const auto& seg : t->segments) {
    for (const auto& tok : seg.tokens) text_tokens += tok.special ? 0 : 1;
  }
  EXPECT_GT(text_tokens, 0u);
}

TEST(Whisper, DetectsLanguageWhenNoneIsGiven) {
  auto ctx = tiny();
  ASSERT_TRUE(ctx);
  for (const std::optional<std::string>& lang : {std::optional<std::string>{}, std::optional<std::string>{"auto"}}) {
    auto t = full_decode(*ctx, tone_16k(1.0), {.language = lang, .n_threads = 1});
    ASSERT_TRUE(t) << t.error();
    EXPECT_FALSE(t->language.empty());
    expect_well_formed(*t);
  }
}

TEST(Whisper, AbortStopsTheDecode) {
  auto ctx = tiny();
  ASSERT_TRUE(ctx);
  std::atomic<int> asked{0};
  auto t = full_decode(*ctx, tone_16k(1.0), {.language = "en", .n_threads = 1, .should_abort = [&] {
                                              ++asked;
                                              return true;
                                            }});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "aborted");
  EXPECT_GT(asked.load(), 0);
}

TEST(Whisper, BadInputIsAnError) {
  auto ctx = tiny();
  ASSERT_TRUE(ctx);
  auto lang = full_decode(*ctx, tone_16k(1.0), {.language = "xx", .n_threads = 1});
  ASSERT_FALSE(lang);
  EXPECT_EQ(lang.error(), "unknown language 'xx'");

  const std::string garbage = ::testing::TempDir() + "/korvale-garbage-whisper.bin";
  std::ofstream(garbage) << "not a model";
  for (const std::string& path : {fixture("missing.bin"), garbage}) {
    auto c = Context::load(path);
    ASSERT_FALSE(c) << path;
    EXPECT_FALSE(c.error().empty());
  }
}

TEST(Whisper, EmptyOrTooShortAudioGivesNoSegments) {
  auto ctx = tiny();
  ASSERT_TRUE(ctx);
  for (const double seconds : {0.0, 0.05}) {
    const auto samples = tone_16k(seconds);
    auto t = full_decode(*ctx, samples, {.language = "en", .n_threads = 1});
    ASSERT_TRUE(t) << t.error();
    EXPECT_TRUE(t->segments.empty()) << seconds;
    EXPECT_EQ(t->language, "en");
  }
}

}  // namespace
}  // namespace korvale::engines::whisper
