// The Whisper engine: resampling, words from decoder tokens, joining and
// grouping, the transcript types, and the tiny model end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "modules/speech/whisper/engine.hpp"
#include "speech/speech_fixture.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace we = whisper::engine;
using whisper::types::TranscriptSegment;
using whisper::types::Word;
using EngSegment = engines::whisper::Segment;
using EngToken = engines::whisper::Token;

// -- resampling -------------------------------------------------------------------

TEST(WhisperResample, Table) {
  std::vector<float> ramp48(48000);
  for (std::size_t i = 0; i < ramp48.size(); ++i) ramp48[i] = static_cast<float>(i % 7) * 0.125f;
  auto down = we::resample_to_16k(ramp48, 48000);
  ASSERT_TRUE(down);
  ASSERT_EQ(down->size(), 16000u);
  for (std::size_t i = 0; i < down->size(); ++i) {
    const float mean = (ramp48[3 * i] + ramp48[3 * i + 1] + ramp48[3 * i + 2]) / 3.0f;
    ASSERT_EQ((*down)[i], mean) << i;
  }

  std::vector<float> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto up = we::resample_to_16k(ten, 8000);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ((*up)[i], ten[i / 2]) << i;

  auto same = we::resample_to_16k(ten, 16000);
  EXPECT_EQ(same, Result<std::vector<float>>(ten));
  EXPECT_EQ(we::resample_to_16k({}, 16000), Result<std::vector<float>>(std::vector<float>{}));
  EXPECT_EQ(we::resample_to_16k({}, 8000).error(), "no samples to resample");
  EXPECT_EQ(we::resample_to_16k(ten, 0).error(), "no samples to resample");
  EXPECT_EQ(we::resample_to_16k({}, 0).error(), "no samples to resample");

  // 44.1 kHz: floor(len / 2.75625) outputs, each averaging its window.
  std::vector<float> cd(44100, 0.5f);
  cd[0] = 1.0f;
  auto odd = we::resample_to_16k(cd, 44100);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->size(), static_cast<std::size_t>(std::floor(44100 / 2.75625)));
  EXPECT_EQ((*odd)[0], (1.0f + 0.5f) / 2.0f);  // inputs 0 and 1
  EXPECT_EQ((*odd)[1], 0.5f);
  std::vector<float> short_cd(1000, 0.25f);
  EXPECT_EQ(we::resample_to_16k(short_cd, 44100)->size(), static_cast<std::size_t>(std::floor(1000 / 2.75625)));
}

// -- words from decoder tokens ------------------------------------------------------

namespace {

EngToken tok(std::string text, std::int64_t t0, std::int64_t t1) {
  EngToken t;
  t.text = std::move(text);
  t.t0 = t0;
  t.t1 = t1;
  return t;
}
EngSegment seg(std::string text, std::int64_t t0, std::int64_t t1, std::vector<EngToken> tokens) {
  return EngSegment{std::move(text), t0, t1, std::move(tokens)};
}

}  // namespace

TEST(WhisperWords, FromTokens) {
  struct Case {
    const char* name;
    std::vector<EngSegment> segments;
    std::vector<TranscriptSegment> want_segments;
    std::vector<Word> want_words;
  };
  const std::vector<Case> cases = {
      {"a continuation joins the word before and keeps the later end",
       {seg(" Hello there", 0, 150, {tok("[_BEG_]", 0, 0), tok(" Hel", 10, 40), tok("lo", 40, 35), tok(" there", 60, 150),
                                     tok("<|endoftext|>", 150, 150)})},
       {{0.0f, 1.5f, "Hello there"}},
       {{"Hello", 0.1f, 0.4f}, {"there", 0.6f, 1.5f}}},
      {"a continuation at a segment start opens a word",
       {seg(" One", 0, 100, {tok(" One", 0, 100)}), seg("two", 100, 200, {tok("two", 120, 180), tok("s", 180, 190)})},
       {{0.0f, 1.0f, "One"}, {1.0f, 2.0f, "two"}},
       {{"One", 0.0f, 1.0f}, {"twos", 1.2f, 1.9f}}},
      {"special tokens never become words, a lone \"<\" does",
       {seg(" a < b", 0, 300, {tok(" a", 0, 50), tok("<|0.00|>", 50, 50), tok("[_TT_10]", 50, 60), tok(" <", 60, 70),
                               tok("<", 70, 80), tok(" ", 80, 90), tok(" b", 90, 300)})},
       {{0.0f, 3.0f, "a < b"}},
       {{"a", 0.0f, 0.5f}, {"<<", 0.6f, 0.8f}, {"b", 0.9f, 3.0f}}},
      {"a blank segment gives neither segment nor words",
       {seg("  \n ", 0, 100, {tok(" ghost", 0, 100)}), seg(" Real", 100, 200, {tok(" Real", 100, 200)})},
       {{1.0f, 2.0f, "Real"}},
       {{"Real", 1.0f, 2.0f}}},
      {"U+2581 opens a word",
       {seg("\u2581one\u2581two", 0, 100, {tok("\u2581one", 0, 40), tok("\u2581two", 40, 90), tok("s", 90, 100)})},
       {{0.0f, 1.0f, "\u2581one\u2581two"}},
       {{"\u2581one", 0.0f, 0.4f}, {"\u2581twos", 0.4f, 1.0f}}},
      {"a token split inside a character is joined whole",
       {seg(" caf\xC3\xA9", 0, 100, {tok(" caf\xC3", 0, 50), tok("\xA9", 50, 100)})},
       {{0.0f, 1.0f, "caf\xC3\xA9"}},
       {{"caf\xC3\xA9", 0.0f, 1.0f}}},
  };
  for (const auto& c : cases) {
    auto [segments, words] = we::words_from_segments(c.segments);
    EXPECT_EQ(segments, c.want_segments) << c.name;
    EXPECT_EQ(words, c.want_words) << c.name;
  }
}

TEST(WhisperWords, InvalidSegmentTextIsDecodedLossilyAndLogged) {
  const std::vector<EngSegment> input = {seg(" ok", 0, 10, {tok(" ok", 0, 10)}),
                                         seg(" bad\xFF text", 10, 20, {tok(" bad", 10, 20)})};
  ::testing::internal::CaptureStderr();
  auto [segments, words] = we::words_from_segments(input);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].text, "bad\xEF\xBF\xBD text");
  EXPECT_EQ(words.size(), 2u);
  EXPECT_EQ(err, "[korvale whisper] seg 1 invalid utf-8, decoding lossily: invalid utf-8 sequence of 1 bytes from index 4\n");
}

// -- joining and grouping ------------------------------------------------------------

TEST(WhisperText, JoinSegments) {
  const std::vector<std::pair<std::vector<TranscriptSegment>, std::string>> cases = {
      {{}, ""},
      {{{0, 1, "  Hello  "}, {1, 2, "\tworld\n"}}, "Hello world"},
      {{{0, 1, "a"}, {1, 2, "   "}, {2, 3, "b"}}, "a  b"},
      {{{0, 1, ""}, {1, 2, "x"}}, "x"},
  };
  for (const auto& [items, want] : cases) EXPECT_EQ(we::join_segments(items), want);
}

TEST(WhisperText, SegmentsFromWords) {
  struct Case {
    std::vector<Word> words;
    std::vector<TranscriptSegment> want;
  };
  const std::vector<Case> cases = {
      {{{"Done.", 0.0f, 0.5f}, {"Next", 0.5f, 1.0f}}, {{0.0f, 0.5f, "Done."}, {0.5f, 1.0f, "Next"}}},
      {{{"Yes!", 0.0f, 0.5f}, {"No?", 0.5f, 1.0f}, {"Maybe", 1.0f, 1.2f}},
       {{0.0f, 0.5f, "Yes!"}, {0.5f, 1.0f, "No?"}, {1.0f, 1.2f, "Maybe"}}},
      {{{"Done", 0.0f, 0.5f}, {"next", 0.5f, 1.0f}}, {{0.0f, 1.0f, "Done next"}}},
      {{{"far", 0.0f, 0.5f}, {"apart", 1.5f, 2.0f}}, {{0.0f, 0.5f, "far"}, {1.5f, 2.0f, "apart"}}},
      {{{" close ", 0.0f, 0.5f}, {"by", 1.0f, 1.5f}}, {{0.0f, 1.5f, "close by"}}},
      // A gap of exactly 0.8 s does not split; blank words are skipped.
      {{{"edge", 0.0f, 0.5f}, {"  ", 0.6f, 0.7f}, {"case", 1.3f, 1.4f}}, {{0.0f, 1.4f, "edge case"}}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(we::segments_from_words(c.words), c.want);
}

TEST(WhisperTypes, JsonKeepsKeyOrderAndReadsBack) {
  const Word w{"hi", 1.05f, 16.7f};
  EXPECT_EQ(util::to_json_compact(w.to_json()), R"({"text":"hi","start_s":1.05,"end_s":16.7})");
  const TranscriptSegment s{0.0f, 2.5f, "hi there"};
  EXPECT_EQ(util::to_json_compact(s.to_json()), R"({"start_s":0.0,"end_s":2.5,"text":"hi there"})");
  EXPECT_EQ(util::read_record<Word>(util::to_json_compact(w.to_json())), Result<Word>(w));
  EXPECT_EQ(util::read_record<TranscriptSegment>(util::to_json_compact(s.to_json())), Result<TranscriptSegment>(s));
  auto bad = util::read_record<Word>("[1]");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("struct Word"), std::string::npos) << bad.error();
  auto bad_seg = util::read_record<TranscriptSegment>("3");
  ASSERT_FALSE(bad_seg);
  EXPECT_NE(bad_seg.error().find("struct TranscriptSegment"), std::string::npos) << bad_seg.error();
}

// -- the tiny model -------------------------------------------------------------------

namespace {

class WhisperEngine : public SpeechFixture {
 protected:
  static std::string tiny_model() { return std::string(KORVALE_ENGINE_FIXTURES) + "/tiny-whisper.bin"; }
  static std::vector<float> tone(double seconds, double rate) {
    std::vector<float> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    return s;
  }
};

}  // namespace

TEST_F(WhisperEngine, DecodesTheTinyModelAndReportsBadFiles) {
  std::filesystem::copy_file(tiny_model(), models() / "ggml-tiny.bin");
  touch_file(models() / "ggml-garbage.bin", 64);
  run_app([&](const fw::AppHandle& app) {
    auto ctx = we::load_model(app, "tiny");
    ASSERT_TRUE(ctx) << ctx.error();
    auto samples = we::resample_to_16k(tone(1.0, 48000), 48000);
    ASSERT_TRUE(samples);
    auto out = we::run_transcription(**ctx, *samples, std::string("en"), 1);
    ASSERT_TRUE(out) << out.error();
    const auto& [segments, words] = *out;
    ASSERT_FALSE(segments.empty());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_LE(segments[i].start_s, segments[i].end_s);
      EXPECT_FALSE(segments[i].text.empty());
      if (i > 0) {
        EXPECT_LE(segments[i - 1].start_s, segments[i].start_s);
      }
    }
    // Starts and ends each run forward (a random-weight model's token may
    // end before the segment start it was clamped to, as whisper.cpp gives it).
    ASSERT_FALSE(words.empty());
    for (std::size_t i = 1; i < words.size(); ++i) {
      EXPECT_LE(words[i - 1].start_s, words[i].start_s) << i;
      EXPECT_LE(words[i - 1].end_s, words[i].end_s) << i;
    }
    EXPECT_GE(words.front().start_s, segments.front().start_s);
    EXPECT_LE(words.back().end_s, segments.back().end_s);

    const auto missing = models() / "ggml-nope.bin";
    EXPECT_EQ(we::load_model(app, "nope").error(), "Whisper model not found at " + missing.string());
    auto garbage = we::load_model(app, "garbage");
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("whisper load: ")) << garbage.error();
    EXPECT_EQ(we::load_model(app, "../x").error(), "invalid id: \"../x\"");
  });
}
