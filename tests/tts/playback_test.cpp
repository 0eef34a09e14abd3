// Streamed playback on the test speaker, its clock stepped by hand, and the
// resampler; one case plays through real PortAudio into an ALSA file device.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "modules/devices/audio/dsp.hpp"
#include "modules/devices/audio/playback.hpp"
#include "platform/audio_output.hpp"
#include "platform/audio_output_testing.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace std::chrono_literals;
namespace pb = audio::playback;
namespace speaker = platform::testing::speaker;

namespace {

bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    device(R"({"rate":48000,"channels":2,"format":"F32"})");
  }
  void TearDown() override {
    pb::stop(state_);
    EXPECT_TRUE(eventually([] { return speaker::open_streams() == 0; }));
    speaker::use_portaudio();
  }
  static void device(const std::string& json) {
    ASSERT_TRUE(speaker::configure(Json{{"device", Json::parse(json)}}, true));
  }
  bool playing() const { return state_.playing->load(); }
  bool stops() { return eventually([&] { return !playing(); }); }
  // Pulls until nothing is left to play or `max` blocks were pulled.
  void pull_until_stopped(int max = 100) {
    for (int i = 0; i < max && playing(); ++i) {
      speaker::pull();
      std::this_thread::sleep_for(1ms);
    }
  }

  pb::PlaybackState state_;
};

}  // namespace

TEST_F(Playback, AnEmptyPlayDrainsAtTheFirstPull) {
  pb::play(state_, {}, 48000);
  EXPECT_TRUE(playing());
  ASSERT_TRUE(eventually([] { return speaker::pull() == 1; }));
  EXPECT_TRUE(stops());
  EXPECT_TRUE(eventually([] { return speaker::open_streams() == 0; }));
  EXPECT_EQ(speaker::record().streams, 1u);
}

TEST_F(Playback, ANewerStreamStopsTheOlderOneWhichLeavesPlayingAlone) {
  pb::playback_begin(state_, 48000);
  pb::playback_push(state_, std::vector<float>(480, 0.5f), 48000);
  ASSERT_TRUE(eventually([] { return speaker::pull() == 1; }));
  pb::playback_begin(state_, 48000);
  // The older thread leaves; the newer stream still plays.
  ASSERT_TRUE(eventually([] { return speaker::record().streams == 2 && speaker::open_streams() == 1; }));
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(playing());
  {
    std::lock_guard lock(state_.buf->mu);
    EXPECT_TRUE(state_.buf->buf.samples.empty());
    EXPECT_EQ(state_.buf->buf.pos, 0u);
  }
  pb::playback_finish(state_);
  pull_until_stopped();
  EXPECT_FALSE(playing());
}

TEST_F(Playback, AProducerFeedsAndEndsOnlyItsOwnStream) {
  const uint64_t old_stream = pb::playback_begin(state_, 48000);
  EXPECT_TRUE(pb::playback_push_to(state_, old_stream, std::vector<float>(480, 0.5f), 48000));
  const uint64_t stream = pb::playback_begin(state_, 48000);
  EXPECT_NE(stream, old_stream);
  // The older producer's samples and end go nowhere; the newer stream plays on.
  EXPECT_FALSE(pb::playback_push_to(state_, old_stream, std::vector<float>(4800, 0.9f), 48000));
  EXPECT_FALSE(pb::playback_finish_to(state_, old_stream));
  EXPECT_TRUE(pb::playback_push_to(state_, stream, std::vector<float>(960, 0.25f), 48000));
  {
    std::lock_guard lock(state_.buf->mu);
    EXPECT_EQ(state_.buf->buf.samples, std::vector<float>(960, 0.25f));
    EXPECT_FALSE(state_.buf->buf.finished);
  }
  // Stopped: not even the newer producer feeds it any more.
  pb::stop(state_);
  EXPECT_FALSE(pb::playback_push_to(state_, stream, std::vector<float>(10, 0.5f), 48000));
  EXPECT_FALSE(pb::playback_finish_to(state_, stream));
  state_.playing->store(false);  // as a stopping session does itself
}

TEST_F(Playback, PauseWritesSilenceAndHoldsTheEnd) {
  pb::play(state_, std::vector<float>(960, 0.5f), 48000);
  ASSERT_TRUE(eventually([] { return speaker::pull() == 1; }));
  EXPECT_EQ(pb::elapsed_ms(state_), 10u);
  pb::set_paused(state_, true);
  for (int i = 0; i < 5; ++i) speaker::pull();
  EXPECT_EQ(pb::elapsed_ms(state_), 10u);
  auto r = speaker::record();
  EXPECT_EQ(r.frames, 480u * 6);
  EXPECT_EQ(r.nonzero_frames, 480u);
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(playing());  // finished but paused: not drained
  pb::set_paused(state_, false);
  speaker::pull();
  EXPECT_EQ(pb::elapsed_ms(state_), 20u);
  EXPECT_TRUE(stops());
  EXPECT_EQ(speaker::record().nonzero_frames, 960u);
}

TEST_F(Playback, MonoIsCopiedToEveryChannelAndResampledToTheDevice) {
  // 500 samples at 24 kHz become 1,000 frames at 48 kHz: 20 ms.
  std::vector<float> in(500);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.001f * static_cast<float>(i + 1);
  pb::play(state_, in, 24000);
  ASSERT_TRUE(eventually([] { return speaker::pull() == 1; }));
  speaker::pull(2);
  EXPECT_EQ(pb::elapsed_ms(state_), 20u);
  auto r = speaker::record();
  EXPECT_EQ(r.nonzero_frames, 1000u);
  ASSERT_EQ(r.samples.size(), 1440u * 2);
  for (size_t f = 0; f < 1440; ++f) ASSERT_EQ(r.samples[2 * f], r.samples[2 * f + 1]) << f;
  EXPECT_FLOAT_EQ(r.samples[0], 0.001f);
  EXPECT_FLOAT_EQ(r.samples[2], 0.0015f);
  EXPECT_FLOAT_EQ(r.samples[2 * 999], 0.5f);  // the last value repeated
  EXPECT_FLOAT_EQ(r.samples[2 * 998], 0.5f);
  EXPECT_EQ(r.samples[2 * 1000], 0.0);
}

TEST(Resample, Linear) {
  using dsp = std::vector<float>;
  struct Case {
    dsp in;
    uint32_t from, to;
    dsp out;
  };
  for (const auto& c : {Case{{0, 1}, 24000, 48000, {0, 0.5f, 1, 1}}, Case{{0, 1, 2, 3}, 48000, 24000, {0, 2}},
                        Case{{0.25f, 0.5f}, 16000, 16000, {0.25f, 0.5f}}, Case{{}, 8000, 48000, {}},
                        Case{{1, 3}, 800, 2400, {1, 1 + 2.0f / 3, 1 + 4.0f / 3, 3, 3, 3}}}) {
    auto out = audio::dsp::resample_linear(c.in, c.from, c.to);
    ASSERT_EQ(out.size(), c.out.size()) << c.from << "->" << c.to;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << c.from << "->" << c.to << " @" << i;
  }
  EXPECT_EQ(audio::dsp::resample_linear(std::vector<float>(457, 1.0f), 800, 48000).size(), 27420u);
}

TEST_F(Playback, WaveWindowLooksAboutASixteenthAhead) {
  pb::playback_begin(state_, 48000);
  std::vector<float> s(3000, 0.0f);
  s[1] = std::nanf("");
  s[2] = -0.25f;
  s[52] = 0.125f;    // bin 0
  s[53] = 0.5f;      // bin 1
  s[2967] = 0.75f;   // the last bin's last sample
  s[2968] = 0.875f;  // past the window
  pb::playback_push(state_, s, 48000);
  auto w = pb::wave_window(state_, 56);
  ASSERT_EQ(w.size(), 56u);
  EXPECT_FLOAT_EQ(w[0], 0.25f);
  EXPECT_FLOAT_EQ(w[1], 0.5f);
  EXPECT_FLOAT_EQ(w[55], 0.75f);
  EXPECT_TRUE(pb::wave_window(state_, 0).empty());

  // Near the end the later bins are 0: 2,000 samples reach into bin 37.
  pb::playback_begin(state_, 48000);
  pb::playback_push(state_, std::vector<float>(2000, -0.5f), 48000);
  w = pb::wave_window(state_, 56);
  EXPECT_FLOAT_EQ(w[37], 0.5f);
  EXPECT_FLOAT_EQ(w[38], 0.0f);
  EXPECT_FLOAT_EQ(w[55], 0.0f);
}

TEST(PlaybackFormats, SixteenBitValues) {
  struct Row {
    float v;
    int16_t i16;
    uint16_t u16;
  };
  for (auto r : {Row{1.5f, 32767, 65535}, Row{-1.0f, -32767, 0}, Row{0.0f, 0, 32767}, Row{-2.0f, -32767, 0},
                 Row{0.5f, 16383, 49151}}) {
    EXPECT_EQ(pb::to_i16(r.v), r.i16) << r.v;
    EXPECT_EQ(pb::to_u16(r.v), r.u16) << r.v;
  }
}

TEST_F(Playback, SixteenBitDevicesReceiveConvertedSamples) {
  for (auto [format, expect] : {std::pair{"I16", std::vector<double>{32767, -32767, 0, 0}},
                                std::pair{"U16", std::vector<double>{65535, 0, 32767, 32767}}}) {
    device(std::string(R"({"rate":48000,"channels":1,"format":")") + format + "\"}");
    pb::play(state_, {1.5f, -1.0f, 0.0f}, 48000);
    ASSERT_TRUE(eventually([] { return speaker::pull() == 1; })) << format;
    EXPECT_TRUE(stops()) << format;
    auto r = speaker::record();
    ASSERT_GE(r.samples.size(), 4u);
    EXPECT_EQ(std::vector<double>(r.samples.begin(), r.samples.begin() + 4), expect) << format;
    EXPECT_EQ(r.nonzero_frames, 2u) << format;
  }
}

TEST_F(Playback, UnsupportedFormatNoDeviceAndNoThread) {
  device(R"({"format":"I32"})");
  testing::internal::CaptureStderr();
  pb::play(state_, {0.5f}, 48000);
  EXPECT_TRUE(stops());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[korvale tts] playback: unsupported output format: I32\n");
  EXPECT_EQ(speaker::record().streams, 0u);

  ASSERT_TRUE(speaker::configure(Json{{"device", nullptr}}, true));
  testing::internal::CaptureStderr();
  pb::play(state_, {0.5f}, 48000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[korvale tts] no output device available\n");
  EXPECT_FALSE(playing());

  device("{}");
  state_.start_thread = [](std::function<void()>) -> Result<void> { return fail("Resource temporarily unavailable"); };
  testing::internal::CaptureStderr();
  pb::play(state_, {0.5f}, 48000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[korvale tts] playback: thread: Resource temporarily unavailable\n");
  EXPECT_FALSE(playing());
}

TEST_F(Playback, ShutDownJoinsTheStreamAndStartsNoOther) {
  pb::play(state_, std::vector<float>(4800, 0.5f), 48000);
  ASSERT_TRUE(eventually([] { return speaker::open_streams() == 1; }));
  pb::shut_down(state_);
  // Joined: the device stream was closed before shut_down returned.
  EXPECT_EQ(speaker::open_streams(), 0u);
  EXPECT_FALSE(playing());

  testing::internal::CaptureStderr();
  pb::play(state_, {0.5f}, 48000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[korvale tts] playback: thread: playback has shut down\n");
  EXPECT_FALSE(playing());
  EXPECT_EQ(speaker::record().streams, 1u);
  pb::shut_down(state_);
}

namespace {

class PlaybackRun : public testsupport::AppFixture {
 protected:
  void configure(fw::Builder& b) override { b.manage<pb::PlaybackState>(); }
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(speaker::configure(Json{{"device", Json::parse(R"({"rate":48000,"channels":1,"format":"F32"})")}}, true));
  }
  void TearDown() override {
    speaker::use_portaudio();
    AppFixture::TearDown();
  }
};

}  // namespace

TEST_F(PlaybackRun, AStreamStillPlayingEndsWithTheRun) {
  // The speaker is never pulled, so the stream would play for ever.
  auto app = run_app([](const fw::AppHandle& app) {
    pb::end_with_run(app);
    pb::play(app.state<pb::PlaybackState>()->get(), std::vector<float>(4800, 0.5f), 48000);
    EXPECT_TRUE(eventually([] { return speaker::open_streams() == 1; }));
  });
  ASSERT_TRUE(app);
  // The app is still held here; its run has returned with the stream's thread joined.
  EXPECT_EQ(speaker::open_streams(), 0u);
  EXPECT_FALSE(app->state<pb::PlaybackState>()->get().playing->load());
}

TEST(SpeakerInput, DescribesAndReadsBack) {
  struct Case {
    const char* args;
    const char* error;
  };
  for (auto c : {Case{R"({"device":{"format":"U8"}})", "speaker: device: format must be one of F32, I16, U16, I32, F64"},
                 Case{R"({"device":{"rate":0}})", "speaker: device: rate must be a whole number from 100 to 384000"},
                 Case{R"({"device":{"channels":-1}})", "speaker: device: channels must be a whole number from 1 to 32"},
                 Case{R"({"device":5})", "speaker: device: not an object"},
                 Case{R"({"host":"x"})", "speaker: host must be \"portaudio\""}, Case{"[]", "speaker: expected an object"}}) {
    auto r = speaker::input(Json::parse(c.args));
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  auto r = speaker::input(Json::parse(R"({"device":{"name":"Test Speaker","rate":48000,"channels":2,"format":"F32"}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"frames", 0}, {"nonzero_frames", 0}, {"streams", 0}, {"open", 0}}));
  auto dev = platform::audio_output::default_host()->default_output_device();
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->name(), "Test Speaker");
  speaker::use_portaudio();
}

// PortAudio reads the ALSA configuration once per process: this is the only
// case here that uses the real host.
TEST(PlaybackPortAudio, TheDefaultAlsaFileDeviceReceivesThePlay) {
  testsupport::TempHome home;
  const auto raw = home.root() / "out.raw";
  {
    std::ofstream rc(home.root() / ".asoundrc");
    rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << raw.string()
       << "\"\n  format \"raw\"\n}\n";
  }
  speaker::use_portaudio();
  pb::PlaybackState state;
  testing::internal::CaptureStderr();
  pb::play(state, std::vector<float>(4800, 0.5f), 48000);
  const bool ended = eventually([&] { return !state.playing->load(); });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(log, "");
  std::error_code ec;
  const auto size = std::filesystem::file_size(raw, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Whatever rate and layout the device chose, the play's frames arrived.
  EXPECT_GE(size, 4800u * 2);
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(bytes.find_first_not_of('\0'), std::string::npos);
}
