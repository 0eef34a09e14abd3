// The speech models' feature front end and the shared greedy transducer loop.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "engines/speechpack/audio.hpp"
#include "engines/speechpack/greedy.hpp"

using namespace korvale::speechpack;
using audio::Matrix;

namespace {

Matrix features(std::span<const float> samples) {
  static const auto fb = audio::create_mel_filterbank(512, 128, 16000);
  auto m = audio::log_mel(fb, samples);
  EXPECT_TRUE(m) << m.error().display();
  return m ? *m : Matrix();
}

}  // namespace

TEST(FrontEnd, FrameCountsFollowTheHop) {
  struct Case {
    std::size_t samples, frames;
  };
  for (auto c : {Case{0, 0}, Case{1, 1}, Case{159, 1}, Case{160, 2}, Case{8960, 57}}) {
    std::vector<float> x(c.samples, 0.25f);
    auto m = features(x);
    EXPECT_EQ(m.rows, 128u) << c.samples;
    EXPECT_EQ(m.cols, c.frames) << c.samples;
  }
  // The filterbank's row count decides the feature rows.
  const auto fb80 = audio::create_mel_filterbank(512, 80, 16000);
  std::vector<float> x(1600, 0.1f);
  auto m80 = audio::log_mel(fb80, x);
  ASSERT_TRUE(m80);
  EXPECT_EQ(m80->rows, 80u);
  EXPECT_EQ(m80->cols, 11u);
}

TEST(FrontEnd, SilenceAndPreEmphasis) {
  std::vector<float> silence(3200, 0.0f);
  const float floor = std::log(5.9604645e-8f);
  EXPECT_NEAR(floor, -16.6355f, 1e-4f);
  for (float v : features(silence).data) ASSERT_FLOAT_EQ(v, floor);

  const std::vector<float> constant(6, 2.0f);
  const auto y = audio::apply_preemphasis(constant, 0.97f);
  ASSERT_EQ(y.size(), 6u);
  EXPECT_FLOAT_EQ(y[0], 2.0f);
  for (std::size_t i = 1; i < y.size(); ++i) EXPECT_NEAR(y[i], 0.03f * 2.0f, 1e-6f);
  EXPECT_TRUE(audio::apply_preemphasis({}, 0.97f).empty());
}

TEST(FrontEnd, FilterbankShape) {
  const auto edges = audio::mel_band_edges(128, 16000);
  ASSERT_EQ(edges.size(), 130u);
  EXPECT_EQ(edges[0], 0.0);
  EXPECT_NEAR(edges[1], 23.38, 0.005);
  EXPECT_NEAR(edges[2], 46.77, 0.005);
  EXPECT_NEAR(edges[3], 70.15, 0.005);
  EXPECT_NEAR(edges[129], 8000.0, 1e-6);
  const auto fb = audio::create_mel_filterbank(512, 128, 16000);
  ASSERT_EQ(fb.weights.rows, 128u);
  ASSERT_EQ(fb.weights.cols, 257u);
  // Row 0 (edges 0, 23.38, 46.77 Hz) weights FFT bin 1 (31.25 Hz) only.
  for (std::size_t k = 0; k < 257; ++k) {
    const float expected = k == 1 ? 0.028378f : 0.0f;
    EXPECT_NEAR(fb.weights.at(0, k), expected, 1e-6f) << k;
  }
  EXPECT_EQ(fb.bands[0], (std::pair<std::size_t, std::size_t>{1, 2}));
  for (std::size_t m = 0; m < 128; ++m) {
    std::size_t nonzero = 0;
    for (std::size_t k = 0; k < 257; ++k) nonzero += fb.weights.at(m, k) != 0.0f;
    EXPECT_GT(nonzero, 0u) << "row " << m;
    // Outside its band a row is zero.
    for (std::size_t k = 0; k < 257; ++k)
      if (k < fb.bands[m].first || k >= fb.bands[m].second) {
        ASSERT_EQ(fb.weights.at(m, k), 0.0f);
      }
    if (m == 127) {
      EXPECT_EQ(nonzero, 12u);
    }
  }
}

TEST(FrontEnd, MatchesTheNumpyReference) {
  std::ifstream in(std::string(KORVALE_ENGINE_FIXTURES) + "/mel-oracle.bin", std::ios::binary);
  ASSERT_TRUE(in);
  std::vector<float> samples(16000), mel(128 * 101);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  in.read(reinterpret_cast<char*>(mel.data()), static_cast<std::streamsize>(mel.size() * 4));
  ASSERT_TRUE(in);
  auto ours = features(samples);
  ASSERT_EQ(ours.rows, 128u);
  ASSERT_EQ(ours.cols, 101u);
  for (std::size_t i = 0; i < mel.size(); ++i)
    ASSERT_NEAR(ours.data[i], mel[i], 1e-4 * std::max(1.0f, std::abs(mel[i]))) << "bin " << i / 101 << " frame " << i % 101;
}

TEST(FrontEnd, SpectrogramIsUnnormalisedPower) {
  // A unit impulse gives a flat spectrum: the window's value there, squared.
  std::vector<float> x(1000, 0.0f);
  x[199] = 1.0f;
  auto power = audio::stft(x, 512, 160, 400);
  ASSERT_TRUE(power) << power.error().display();
  EXPECT_EQ(power->rows, 257u);
  EXPECT_EQ(power->cols, 7u);
  // Frame 1 starts at padded 160 = sample -96: sample 199 is window position 295.
  const float w = 0.5f - 0.5f * std::cos(2.0f * 3.14159265f * 295.0f / 399.0f);
  for (std::size_t k = 0; k < 257; ++k) EXPECT_NEAR(power->at(k, 1), w * w, 1e-5f);
  // Frame 0 (positions 0..399 = samples -256..143) does not reach it.
  for (std::size_t k = 0; k < 257; ++k) EXPECT_EQ(power->at(k, 0), 0.0f);
  auto bad = audio::stft(x, 512, 0, 400);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), error::Error::Kind::AudioError);
}

namespace {

// A scripted step: logits per (frame, last token), with a count of the
// accepted states.
struct Script {
  std::function<std::vector<float>(std::size_t, std::int64_t)> logits;
  int runs = 0, accepted = 0, fail_at_run = -1;
  greedy::Step step() {
    greedy::Step s;
    s.run = [this](std::size_t t, std::int64_t last) -> std::expected<std::vector<float>, error::Error> {
      if (runs++ == fail_at_run) return std::unexpected(error::Error(error::Error::Kind::ModelError, "boom"));
      return logits(t, last);
    };
    s.accept = [this](std::int64_t) -> std::expected<void, error::Error> {
      ++accepted;
      return {};
    };
    return s;
  }
};

std::vector<float> one_hot(std::size_t n, std::size_t at) {
  std::vector<float> v(n, 0.0f);
  v[at] = 1.0f;
  return v;
}

}  // namespace

TEST(GreedyLoop, BlankEndsTheFrameAndDropsItsStates) {
  Script s;  // blank = 3; frame 0 emits 1 then 2 then blank; frame 1 blank at once
  s.logits = [](std::size_t t, std::int64_t last) {
    if (t == 0 && last == 3) return one_hot(4, 1);
    if (t == 0 && last == 1) return one_hot(4, 2);
    return one_hot(4, 3);
  };
  std::vector<greedy::Emitted> out;
  std::int64_t last = 3;
  ASSERT_TRUE(greedy::decode(2, 3, last, s.step(), out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].token, 1);
  EXPECT_EQ(out[1].token, 2);
  EXPECT_EQ(out[1].frame, 0u);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(s.runs, 4);      // 3 on frame 0, 1 on frame 1
  EXPECT_EQ(s.accepted, 2);  // the blank steps' states are never taken
}

TEST(GreedyLoop, AtMostTenSymbolsAFrameAndTiesGoLow) {
  Script never_blank;
  never_blank.logits = [](std::size_t, std::int64_t) { return std::vector<float>{0, 5, 5, 1}; };  // tie 1/2
  std::vector<greedy::Emitted> out;
  std::int64_t last = 3;
  ASSERT_TRUE(greedy::decode(2, 3, last, never_blank.step(), out));
  EXPECT_EQ(out.size(), 20u);
  for (const auto& e : out) EXPECT_EQ(e.token, 1);
  EXPECT_EQ(never_blank.accepted, 20);

  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(greedy::argmax(std::vector<float>{-inf, -inf}), 0u);
  EXPECT_EQ(greedy::argmax(std::vector<float>{NAN, -1.0f, 2.0f, 2.0f}), 2u);
  EXPECT_EQ(greedy::argmax(std::vector<float>{}), 0u);
}

TEST(GreedyLoop, AFailedStepKeepsWhatWasEmitted) {
  Script s;
  s.logits = [](std::size_t, std::int64_t last) { return one_hot(4, last == 3 ? 0 : 1); };
  s.fail_at_run = 2;
  std::vector<greedy::Emitted> out;
  std::int64_t last = 3;
  auto r = greedy::decode(1, 3, last, s.step(), out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Model error: boom");
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(s.accepted, 2);
}
