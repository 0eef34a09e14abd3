// The WebRTC peer against the test phone in the same process: both ends are
// real webrtcbins over loopback, so the answer, the m-line mapping, the
// payload types on the wire and the decoded pictures and sound are the ones
// a phone would see.
#include <dirent.h>
#include <gtest/gtest.h>
#include <opus.h>

#include <array>
#include <cmath>
#include <thread>

#include "modules/remote/peer/encoder.hpp"
#include "modules/remote/peer/peer.hpp"
#include "modules/remote/peer/peer_channel.hpp"
#include "modules/remote/peer/rtc_phone.hpp"
#include "modules/remote/session.hpp"
#include "remote/display_stub.hpp"
#include "support/process_threads.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace std::chrono_literals;

namespace {

// Threads and sockets of this process.
std::pair<std::size_t, std::size_t> threads_and_sockets() {
  const std::size_t threads = korvale::testsupport::process_threads();
  std::size_t sockets = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (auto* e = ::readdir(d)) {
      char target[256] = {};
      const std::string path = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(path.c_str(), target, sizeof target - 1) > 0 && std::string_view(target).starts_with("socket:"))
        ++sockets;
    }
    ::closedir(d);
  }
  return {threads, sockets};
}

platform::capture::PixelBuffer flat(std::uint32_t w, std::uint32_t h, std::uint8_t luma) {
  platform::capture::PixelBuffer b{w, h, platform::capture::PixelFormat::Nv12FullRange, {}};
  b.planes = {std::vector<std::uint8_t>(std::size_t{w} * h, luma), std::vector<std::uint8_t>(std::size_t{w} * (h / 2), 128)};
  return b;
}

// Encoded frames of one display slot: a flat picture of `luma`.
std::vector<encoder::EncodedFrame> frames_of(std::uint32_t ordinal, std::uint32_t w, std::uint32_t h,
                                             std::uint8_t luma, int count) {
  auto [tx, rx] = fw::channel<encoder::EncodedFrame>();
  auto enc = encoder::Encoder::create(ordinal, w, h, 30, 1'000'000, tx);
  EXPECT_TRUE(enc) << (enc ? "" : enc.error());
  std::vector<encoder::EncodedFrame> out;
  if (!enc) return out;
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE((*enc)->encode(flat(w, h, luma)));
    while (auto f = rx.try_recv()) out.push_back(std::move(*f));
  }
  return out;
}

// 20 ms Opus packets of a 440 Hz tone, stereo 48 kHz.
std::vector<audio::EncodedAudio> tone_packets(int count) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  EXPECT_EQ(err, OPUS_OK);
  std::vector<audio::EncodedAudio> out;
  std::vector<std::int16_t> pcm(960 * 2);
  std::size_t t = 0;
  for (int i = 0; i < count; ++i) {
    for (std::size_t s = 0; s < 960; ++s, ++t) {
      const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440.0 * double(t) / 48000.0));
      pcm[2 * s] = pcm[2 * s + 1] = v;
    }
    std::array<std::uint8_t, 4000> buf{};
    const int n = opus_encode(enc, pcm.data(), 960, buf.data(), static_cast<opus_int32>(buf.size()));
    EXPECT_GT(n, 0);
    out.push_back(audio::EncodedAudio{std::vector<std::uint8_t>(buf.begin(), buf.begin() + std::max(n, 0)), 20ms});
  }
  opus_encoder_destroy(enc);
  return out;
}

// The tone's frequency from the zero crossings of the left channel.
double frequency_of(const std::vector<std::int16_t>& interleaved) {
  std::size_t crossings = 0, frames = interleaved.size() / 2;
  for (std::size_t i = 1; i < frames; ++i)
    if ((interleaved[2 * (i - 1)] < 0) != (interleaved[2 * i] < 0)) ++crossings;
  return frames ? double(crossings) / 2.0 / (double(frames) / 48000.0) : 0;
}

struct Messages {
  std::mutex mu;
  std::vector<std::string> list;
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return list;
  }
};

}  // namespace

TEST(PeerOverWebrtc, ThePhoneDecodesEachSlotOnItsMlineAndHearsTheTone) {
  // Warm GStreamer's own process-wide threads before counting.
  { auto warm = rtc::Phone::open({}, {}); }
  std::this_thread::sleep_for(200ms);
  const auto before = threads_and_sockets();
  {
    testsupport::DisplayStub display;
    auto messages = std::make_shared<Messages>();
    rtc::PhoneEvents events;
    events.on_message = [messages](const std::string& text) {
      std::lock_guard lock(messages->mu);
      messages->list.push_back(text);
    };
    auto phone = rtc::Phone::open({}, events);
    ASSERT_TRUE(phone) << phone.error();
    auto offer = (*phone)->offer();
    ASSERT_TRUE(offer) << offer.error();

    auto created = peer::create(display.control(), {}, "127.0.0.1");
    ASSERT_TRUE(created) << created.error();
    auto p = *created;
    for (std::uint32_t ordinal = 0; ordinal < 8; ++ordinal) ASSERT_TRUE(p->add_display(ordinal));
    ASSERT_TRUE(p->add_audio());

    ::testing::internal::CaptureStderr();
    const auto asked = std::chrono::steady_clock::now();
    auto answer = p->answer(*offer);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_LE(took, 2500ms);
    auto desc = rtc::read_description(*answer);
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->type, "answer");
    std::size_t candidates = 0;
    for (std::size_t at = desc->sdp.find("a=candidate:"); at != std::string::npos;
         at = desc->sdp.find("a=candidate:", at + 1)) {
      const auto line = desc->sdp.substr(at, desc->sdp.find('\n', at) - at);
      EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
      EXPECT_NE(line.find("typ host"), std::string::npos) << line;
      ++candidates;
    }
    EXPECT_GT(candidates, 0u) << desc->sdp;
    EXPECT_NE(desc->sdp.find("a=rtcp-fb:96 nack\r\n"), std::string::npos) << desc->sdp;
    EXPECT_NE(desc->sdp.find("a=ssrc:"), std::string::npos) << desc->sdp;
    ASSERT_TRUE((*phone)->accept(*answer));

    ASSERT_TRUE(testsupport::eventually([&] { return !messages->snapshot().empty(); })) << "no display list";
    EXPECT_EQ(Json::parse(messages->snapshot().front())["t"], "displays");

    auto zero = frames_of(0, 320, 192, 40, 30);
    auto three = frames_of(3, 160, 96, 200, 30);
    auto eight = frames_of(8, 160, 96, 120, 2);
    auto tone = tone_packets(100);
    for (std::size_t i = 0; i < 30; ++i) {
      auto w0 = p->write(zero[i]);
      ASSERT_TRUE(w0) << w0.error();
      EXPECT_TRUE(*w0);
      auto w3 = p->write(three[i]);
      ASSERT_TRUE(w3) << w3.error();
      if (i < eight.size()) {
        auto w8 = p->write(eight[i]);
        ASSERT_TRUE(w8);
        EXPECT_FALSE(*w8);  // no track for ordinal 8: dropped
      }
      for (std::size_t k = 0; k < 3 && i * 3 + k < tone.size(); ++k) ASSERT_TRUE(p->write_audio(tone[i * 3 + k]));
      std::this_thread::sleep_for(33ms);
    }
    for (std::size_t k = 90; k < tone.size(); ++k) ASSERT_TRUE(p->write_audio(tone[k]));

    ASSERT_TRUE(testsupport::eventually([&] { return (*phone)->first_frames().size() >= 2; })) << "no pictures: " << Json((*phone)->frames()).dump();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("remote: answered with 8 video m-line(s) for 8 track(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("remote: display 0 -> m-line 0, payload type Some(96)"), std::string::npos) << log;
    EXPECT_NE(log.find("remote: display 3 -> m-line 3, payload type Some(96)"), std::string::npos) << log;
    EXPECT_NE(log.find("remote: system audio -> m-line 0, payload type Some(109)"), std::string::npos) << log;
    EXPECT_EQ(log.find("display 8"), std::string::npos) << log;

    std::map<unsigned, rtc::PhoneFrame> firsts;
    for (const auto& f : (*phone)->first_frames()) firsts[f.mline] = f;
    ASSERT_TRUE(firsts.contains(0) && firsts.contains(3));
    EXPECT_EQ(firsts.size(), 2u);
    EXPECT_EQ(firsts[0].width, 320);
    EXPECT_EQ(firsts[0].height, 192);
    EXPECT_NEAR(firsts[0].mean_luma, 40, 12);
    EXPECT_EQ(firsts[3].width, 160);
    EXPECT_EQ(firsts[3].height, 96);
    EXPECT_NEAR(firsts[3].mean_luma, 200, 12);

    // Half the tone's packets arrived (the rest may still be on their way on
    // a busy machine), and with them at least 48000 samples.
    ASSERT_TRUE(testsupport::eventually([&] {
      return (*phone)->audio_packets() >= 50 && (*phone)->audio_samples().size() >= 48000;
    })) << "sound: " << (*phone)->audio_packets() << " packets, " << (*phone)->audio_samples().size() << " samples";
    auto sound = (*phone)->audio_samples();
    sound.erase(sound.begin(), sound.begin() + 9600);  // past the decoder's start
    EXPECT_NEAR(frequency_of(sound), 440, 15);

    EXPECT_TRUE(p->close());
    EXPECT_TRUE(p->close());  // twice: still fine
    (*phone)->close();
  }
  // Pipelines, ICE agents, sockets and the channel's threads are gone.
  EXPECT_TRUE(testsupport::eventually([&] {
    const auto now = threads_and_sockets();
    return now.first <= before.first && now.second <= before.second && peer::live_channel_threads() == 0;
  }, 30s)) << "threads " << threads_and_sockets().first << " (were " << before.first << "), sockets "
           << threads_and_sockets().second << " (were " << before.second << ")";
}

TEST(PeerOverWebrtc, AnOfferWithoutVideoDropsFramesAndBadOffersAreRefused) {
  testsupport::DisplayStub display;
  auto created = peer::create(display.control(), {}, "127.0.0.1");
  ASSERT_TRUE(created) << created.error();
  auto p = *created;
  for (const char* bad : {"{}", "not json", R"({"type":"offer"})", R"({"type":"hello","sdp":""})"}) {
    auto r = p->answer(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("bad offer: ")) << r.error();
  }
  rtc::PhoneOptions audio_only;
  audio_only.video_lines = 0;
  auto phone = rtc::Phone::open(audio_only, {});
  ASSERT_TRUE(phone) << phone.error();
  auto offer = (*phone)->offer();
  ASSERT_TRUE(offer) << offer.error();
  for (std::uint32_t ordinal = 0; ordinal < 8; ++ordinal) ASSERT_TRUE(p->add_display(ordinal));
  auto answer = p->answer(*offer);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE((*phone)->accept(*answer));
  for (const auto& f : frames_of(0, 160, 96, 90, 3)) {
    auto w = p->write(f);
    ASSERT_TRUE(w) << w.error();
    EXPECT_FALSE(*w);
  }
  EXPECT_TRUE(p->close());
}

TEST(TrackNames, TheAnswerAnnouncesEachSendingMlineUnderItsOwnName) {
  const std::string sdp =
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=sendonly\r\n"
      "a=ssrc:11 msid:user1@host-ab webrtctransceiver0\r\na=ssrc:11 cname:user1@host-ab\r\n"
      "m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=mid:video1\r\na=inactive\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\na=msid:user1@host-ab webrtctransceiver2\r\n"
      "a=ssrc:33 msid:user1@host-ab webrtctransceiver2\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application3\r\n";
  const std::vector<std::optional<remote::rtc::TrackName>> names = {
      remote::rtc::TrackName{"korvale-remote", "display-0"}, remote::rtc::TrackName{"korvale-remote", "display-1"},
      remote::rtc::TrackName{"korvale-remote", "system-audio"}};
  const std::string named = remote::rtc::name_tracks(sdp, names);
  const std::string expected =
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=sendonly\r\n"
      "a=ssrc:11 msid:korvale-remote display-0\r\na=ssrc:11 cname:user1@host-ab\r\n"
      "a=msid:korvale-remote display-0\r\n"
      // rejected: left as it was
      "m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=mid:video1\r\na=inactive\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\n"
      "a=ssrc:33 msid:korvale-remote system-audio\r\na=msid:korvale-remote system-audio\r\n"
      // no name: left as it was
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application3\r\n";
  EXPECT_EQ(named, expected);
  // Line feeds alone stay line feeds.
  std::string lf = sdp;
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  std::string lf_expected = expected;
  for (std::size_t at; (at = lf_expected.find("\r\n")) != std::string::npos;) lf_expected.erase(at, 1);
  EXPECT_EQ(remote::rtc::name_tracks(lf, names), lf_expected);
}
