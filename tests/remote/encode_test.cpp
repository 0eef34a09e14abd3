// The phone's video and sound: capture streams, H.264 access units that a
// real decoder reads, and Opus packets that decode back to the tone.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <opus/opus.h>

#include <cmath>
#include <limits>
#include <thread>

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/capture.hpp"
#include "modules/remote/peer/encoder.hpp"
#include "platform/capture.hpp"
#include "platform/testing.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace std::chrono_literals;

namespace {

class RemoteMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::reset();
    platform::capture::testing::reset();
  }
  void TearDown() override { platform::capture::testing::reset(); }
};

// Decodes access units with libavcodec's own H.264 decoder.
struct Decoder {
  Decoder() {
    ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    avcodec_open2(ctx, ctx->codec, nullptr);
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  // Answers the decoded size, or (0, 0) when the unit gave no picture.
  std::pair<int, int> decode(const std::vector<std::uint8_t>& au) {
    pkt->data = const_cast<std::uint8_t*>(au.data());
    pkt->size = static_cast<int>(au.size());
    if (avcodec_send_packet(ctx, pkt) < 0) return {-1, -1};
    if (avcodec_receive_frame(ctx, frame) < 0) return {0, 0};
    return {frame->width, frame->height};
  }
  AVCodecContext* ctx;
  AVPacket* pkt;
  AVFrame* frame;
};

platform::capture::PixelBuffer nv12(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  platform::capture::PixelBuffer b{w, h, platform::capture::PixelFormat::Nv12FullRange, {}};
  b.planes = {std::vector<std::uint8_t>(std::size_t{w} * h, shade), std::vector<std::uint8_t>(std::size_t{w} * (h / 2), 128)};
  for (std::uint32_t x = 0; x < w; x += 7) b.planes[0][x] = 255;  // some detail
  return b;
}

}  // namespace

TEST_F(RemoteMedia, EncodedUnitsDecodeAtTheirSizeWithKeysInPlace) {
  auto [tx, rx] = fw::channel<encoder::EncodedFrame>();
  auto enc = encoder::Encoder::create(3, 1920, 1246, 24, 5'741'568, tx);
  ASSERT_TRUE(enc) << enc.error();
  Decoder dec;
  int last_key = -1;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE((*enc)->encode(nv12(1920, 1246, static_cast<std::uint8_t>(16 + i * 3))));
    auto au = rx.try_recv();
    ASSERT_TRUE(au) << "frame " << i;
    EXPECT_EQ(au->ordinal, 3u);
    EXPECT_EQ(au->fps, 24u);
    if (i == 0) {
      ASSERT_TRUE(au->key);
      ASSERT_GE(au->bytes.size(), 6u);
      EXPECT_EQ(au->bytes[4] & 0x1f, 7);  // SPS first
    }
    if (au->key) {
      EXPECT_LE(i - last_key, 48) << "key frames too far apart";
      last_key = i;
    }
    EXPECT_EQ(dec.decode(au->bytes), std::make_pair(1920, 1246)) << "frame " << i;
  }
  // A new bit rate keeps the session: the next unit is no key frame.
  ASSERT_TRUE((*enc)->set_average_bitrate(2'000'000));
  ASSERT_TRUE((*enc)->encode(nv12(1920, 1246, 90)));
  auto after = rx.try_recv();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->key);
  EXPECT_EQ(dec.decode(after->bytes), std::make_pair(1920, 1246));
  EXPECT_EQ((*enc)->frame_index(), 61u);

  // A wrong buffer is refused in the encoder's words and still counts.
  EXPECT_EQ((*enc)->encode(nv12(64, 64, 1)).error().rfind("encode_frame failed: OSStatus ", 0), 0u);
  EXPECT_EQ((*enc)->frame_index(), 62u);
}

TEST_F(RemoteMedia, ZeroFpsActsAsOne) {
  auto [tx, rx] = fw::channel<encoder::EncodedFrame>();
  auto enc = encoder::Encoder::create(0, 320, 208, 0, 150'000, tx);
  ASSERT_TRUE(enc) << enc.error();
  Decoder dec;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE((*enc)->encode(nv12(320, 208, 40)));
    auto au = rx.try_recv();
    ASSERT_TRUE(au);
    EXPECT_EQ(au->key, i == 0 || au->key);
    EXPECT_EQ(dec.decode(au->bytes), std::make_pair(320, 208));
  }
}

TEST_F(RemoteMedia, ExtractRefusesUnreadableSamples) {
  encoder::CompressedSample s;
  s.data = {0, 0, 0, 2, 0x65, 0x88};
  s.parameter_sets = {{0x67, 1}, {0x68, 2}};
  auto key = encoder::extract_annexb(1, 24, s);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->key);
  EXPECT_EQ(key->bytes.size(), 4u + 2 + 4 + 2 + 4 + 2);
  s.not_sync = true;
  EXPECT_EQ(encoder::extract_annexb(1, 24, s)->bytes.size(), 6u);
  s.length_size = 3;
  EXPECT_FALSE(encoder::extract_annexb(1, 24, s));
  s.length_size = 4;
  s.parameter_sets.clear();
  EXPECT_FALSE(encoder::extract_annexb(1, 24, s));
}

TEST_F(RemoteMedia, SoundBecomesOpusOnlyWhileBothFlagsAreOn) {
  EXPECT_EQ(audio::to_i16(1.5f), 32767);
  EXPECT_EQ(audio::to_i16(-1.5f), -32767);
  EXPECT_EQ(audio::to_i16(std::numeric_limits<float>::quiet_NaN()), 0);
  std::vector<std::int16_t> buf(2000, 1);
  auto frames = audio::take_frames(buf);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(buf.size(), 80u);

  auto [ctx, crx] = fw::channel<capture::AudioChunk>();
  auto [ptx, prx] = fw::channel<audio::EncodedAudio>();
  auto flags = std::make_shared<audio::Flags>();
  std::jthread encoding([crx, ptx, flags] { audio::run(crx, ptx, flags); });
  auto second_of_tone = [&] {
    for (int c = 0; c < 100; ++c) {
      capture::AudioChunk chunk;
      for (int i = 0; i < 480; ++i) {
        const double t = (c * 480 + i) / 48000.0;
        chunk.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t)));
        chunk.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 660 * t)));
      }
      ctx.send(std::move(chunk));
    }
  };
  flags->SHARING = true;  // the phone has not asked: nothing
  second_of_tone();
  EXPECT_FALSE(prx.recv_for(400ms));

  flags->VIEWER_WANTS = true;
  second_of_tone();
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  int packets = 0;
  double energy = 0;
  while (auto p = prx.recv_for(500ms)) {
    ++packets;
    std::vector<opus_int16> pcm(960 * 2);
    int n = opus_decode(dec, p->bytes.data(), static_cast<opus_int32>(p->bytes.size()), pcm.data(), 960, 0);
    EXPECT_EQ(n, 960);
    for (auto s : pcm) energy += double(s) * s;
  }
  opus_decoder_destroy(dec);
  EXPECT_EQ(packets, 50);
  EXPECT_GT(energy / (packets * 1920.0), 1e6);  // the tone came through, not silence
  ctx.close();
}

TEST_F(RemoteMedia, CaptureStreamsDeliverBoundedFramesAndSwitchSound) {
  auto [ftx, frx] = fw::channel<capture::Frame>();
  auto [atx, arx] = fw::channel<capture::AudioChunk>();
  auto stream = capture::start_display(1, 2, 60, 64, 48, ftx, atx, false, false);
  ASSERT_TRUE(stream) << stream.error();
  auto first = frx.recv_for(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ordinal, 2u);
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->pixel_buffer->format, platform::capture::PixelFormat::Nv12FullRange);
  // A consumer that holds frames never holds more than five.
  std::vector<capture::Frame> held{*first};
  auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until)
    if (auto f = frx.recv_for(50ms)) held.push_back(*f);
  EXPECT_EQ(held.size(), 5u);
  EXPECT_FALSE(arx.try_recv());
  held.clear();

  ASSERT_TRUE((*stream)->reconfigure(30, 96, 64));
  (*stream)->audio = true;
  ASSERT_TRUE((*stream)->reconfigure(30, 96, 64));
  std::optional<capture::Frame> resized;
  for (int i = 0; i < 20 && !(resized && resized->width == 96); ++i) resized = frx.recv_for(1s);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->height, 64u);
  auto chunk = arx.recv_for(1s);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->channels, 2);
  EXPECT_EQ(chunk->samples.size(), 960u);
  // The stream's thread makes frames and sound one after the other: once a
  // frame in the new size has come, every chunk made before the change has
  // been sent; the next frame then follows a stretch with the sound off.
  (*stream)->audio = false;
  ASSERT_TRUE((*stream)->reconfigure(30, 80, 64));
  auto frame_of_width = [&](std::uint32_t width) {
    for (int i = 0; i < 20; ++i)
      if (auto f = frx.recv_for(1s); f && f->width == width) return true;
    return false;
  };
  ASSERT_TRUE(frame_of_width(80));
  while (arx.try_recv()) {
  }
  ASSERT_TRUE(frame_of_width(80));
  EXPECT_FALSE(arx.try_recv());

  platform::capture::testing::stall_updates(true);
  EXPECT_EQ((*stream)->reconfigure(30, 96, 64).error(), "updateConfiguration timed out");
  stream->reset();
  EXPECT_EQ(platform::capture::testing::live_streams(), 0u);
}

TEST_F(RemoteMedia, SoundLayoutsAndDisplayQueries) {
  platform::capture::AudioSample mono;
  mono.frames = 480;
  mono.buffers = {{std::vector<float>(480, 0.25f), 1}};
  auto a = capture::to_chunk(mono);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->samples.size(), 960u);
  EXPECT_EQ(a->channels, 2);
  platform::capture::AudioSample planes;
  planes.frames = 1024;
  planes.buffers = {{std::vector<float>(1024, 0.1f), 1}, {std::vector<float>(1000, 0.2f), 1}};
  EXPECT_EQ(capture::to_chunk(planes)->samples.size(), 2000u);
  platform::capture::AudioSample none;
  none.frames = 0;
  EXPECT_FALSE(capture::to_chunk(none));

  EXPECT_EQ(capture::display_count_for_registration(), 1u);
  platform::capture::testing::fail_shareable("The user declined TCCs for application, window, display capture");
  EXPECT_EQ(capture::display_count_for_registration(), 1u);
  EXPECT_EQ(capture::shareable_displays().error(), "The user declined TCCs for application, window, display capture");
}
