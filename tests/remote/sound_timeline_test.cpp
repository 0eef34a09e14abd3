// The sound's timestamps follow its sampling instants: from the capture's
// chunks, through the encoder's packets, to the stamps the track gives them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/capture.hpp"
#include "modules/remote/peer/sound_timeline.hpp"
#include "platform/capture.hpp"
#include "platform/testing.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace std::chrono_literals;

namespace {

using Time = std::chrono::steady_clock::time_point;

// 10 ms of the tone, stereo, taken at `at` (none: the instant is unknown).
capture::AudioChunk chunk_at(std::optional<Time> at) {
  capture::AudioChunk c;
  c.samples.assign(960, 0.25f);
  c.sampled = at;
  return c;
}

}  // namespace

TEST(SoundTimeline, StampsStepByTheDurationAndJumpByAGapInTheCapture) {
  struct Row {
    const char* what;
    std::optional<int> sampled_ms;  // the packet's sampling instant
    int now_ms;                     // when it is written
    int pts_ms;
    bool restarted;
  } rows[] = {
      {"the first packet starts the count", 1000, 1004, 1000, false},
      {"late writes change nothing", 1020, 1090, 1020, false},
      {"a burst of writes neither", 1040, 1091, 1040, false},
      {"sampling jitter within two packets is absorbed", 1075, 1100, 1060, false},
      {"and the count goes on", 1080, 1110, 1080, false},
      {"the sound off for 1.5 s: a jump of the pause", 2600, 2610, 2600, true},
      {"the count goes on from there", 2620, 2630, 2620, false},
      {"a clock that drifts ahead is followed once it is 40 ms off", 2681, 2690, 2681, true},
      {"a capture clock that steps back is followed too", 2600, 2700, 2600, true},
      {"without an instant the count may run ahead of the writes", std::nullopt, 2600, 2620, false},
      {"", std::nullopt, 2600, 2640, false},
      {"but never lag them by more than two packets", std::nullopt, 2710, 2710, true},
      {"", std::nullopt, 2735, 2730, false},
  };
  rtc::SoundTimeline timeline;
  std::optional<int> previous;
  for (const auto& r : rows) {
    std::optional<std::chrono::nanoseconds> sampled;
    if (r.sampled_ms) sampled = std::chrono::milliseconds(*r.sampled_ms);
    const auto s = timeline.next(sampled, std::chrono::milliseconds(r.now_ms), 20ms);
    EXPECT_EQ(s.pts, std::chrono::milliseconds(r.pts_ms)) << r.what;
    EXPECT_EQ(s.restarted, r.restarted) << r.what;
    // On the wire (48 kHz): a packet of a running capture is 960 after the previous one.
    if (previous && !r.restarted) {
      EXPECT_EQ((r.pts_ms - *previous) * 48, 960) << r.what;
    }
    previous = r.pts_ms;
  }
}

TEST(SoundTimeline, PacketsCarryTheSamplingInstantOfTheirFirstSample) {
  auto [ctx, crx] = fw::channel<capture::AudioChunk>();
  auto [ptx, prx] = fw::channel<audio::EncodedAudio>();
  auto flags = std::make_shared<audio::Flags>();
  flags->SHARING = true;
  flags->VIEWER_WANTS = true;
  std::jthread encoding([crx, ptx, flags] { audio::run(crx, ptx, flags); });
  const Time t0 = std::chrono::steady_clock::now();
  auto packet = [&] {
    auto p = prx.recv_for(5s);
    EXPECT_TRUE(p);
    return p ? p->sampled : std::nullopt;
  };

  // 30 ms of sound: one packet from t0, 10 ms left over.
  for (int i = 0; i < 3; ++i) ctx.send(chunk_at(t0 + i * 10ms));
  EXPECT_EQ(packet(), t0);
  // The capture pauses for 1.5 s: the next packet starts 10 ms before the
  // chunk after the pause (what was left over is taken to lead up to it).
  ctx.send(chunk_at(t0 + 1530ms));
  EXPECT_EQ(packet(), t0 + 1520ms);
  // More than 200 ms at once: the newest 200 ms are kept, stamped as taken.
  capture::AudioChunk big;
  big.samples.assign(28800, 0.25f);  // 300 ms
  big.sampled = t0 + 4000ms;
  ctx.send(std::move(big));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(packet(), t0 + 4100ms + i * 20ms) << i;
  // A capture that gives no instants gives packets without one.
  ctx.send(chunk_at(std::nullopt));
  ctx.send(chunk_at(std::nullopt));
  EXPECT_EQ(packet(), std::nullopt);
  ctx.close();
}

TEST(SoundTimeline, TheCaptureStampsItsChunksTenMillisecondsApart) {
  platform::testing::reset();
  platform::capture::testing::reset();
  auto [ftx, frx] = fw::channel<capture::Frame>();
  auto [atx, arx] = fw::channel<capture::AudioChunk>();
  auto stream = capture::start_display(1, 0, 1, 64, 48, ftx, atx, true, false);
  ASSERT_TRUE(stream) << stream.error();
  std::vector<Time> instants;
  while (instants.size() < 20) {
    auto c = arx.recv_for(5s);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->sampled);
    instants.push_back(*c->sampled);
  }
  for (std::size_t i = 1; i < instants.size(); ++i) EXPECT_EQ(instants[i] - instants[i - 1], 10ms) << i;
  stream->reset();
  platform::capture::testing::reset();
}
