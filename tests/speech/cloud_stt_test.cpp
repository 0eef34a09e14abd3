// Cloud transcription: the Ogg Opus and WAV uploads byte for byte, and the
// call against the fake backend with its three kinds of outcome.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

#include "modules/account/auth/session.hpp"
#include "modules/speech/cloud_stt/cloud_stt.hpp"
#include "modules/models/downloader/downloader.hpp"
#include "modules/account/net_state/net_state.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_backend.hpp"
#include "util/base64.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace cs = korvale::cloud_stt;

namespace {

std::vector<float> tone(std::size_t n, double rate) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 330.0 * static_cast<double>(i) / rate));
  return s;
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Our own reading of an Ogg stream: its pages and the packets they complete.
struct Page {
  std::uint8_t flags = 0;
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::vector<std::vector<std::uint8_t>> packets;  // completed on this page
};

std::vector<Page> read_pages(const std::vector<std::uint8_t>& b) {
  std::vector<Page> pages;
  std::vector<std::uint8_t> partial;
  std::size_t at = 0;
  while (at < b.size()) {
    EXPECT_EQ(std::string(b.begin() + at, b.begin() + at + 4), "OggS");
    Page p;
    p.flags = b[at + 5];
    p.granule = static_cast<std::int64_t>(le32(&b[at + 6]) | (std::uint64_t(le32(&b[at + 10])) << 32));
    p.serial = le32(&b[at + 14]);
    p.sequence = le32(&b[at + 18]);
    const std::size_t segments = b[at + 26];
    std::size_t body = at + 27 + segments;
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t len = b[at + 27 + s];
      partial.insert(partial.end(), b.begin() + body, b.begin() + body + len);
      body += len;
      if (len < 255) p.packets.push_back(std::exchange(partial, {}));
    }
    at = body;
    pages.push_back(std::move(p));
  }
  return pages;
}

std::string write_temp(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path.string();
}

// opusinfo's verdict: its exit status and whether it warned.
std::pair<int, std::string> opusinfo(const std::string& path) {
  std::string out;
  FILE* p = ::popen(("opusinfo '" + path + "' 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  return {::pclose(p), out};
}

}  // namespace

TEST(CloudSttEncoding, OneSecondAt16kIsTwoHeaderPagesThenFiftyPacketsEndingTheStream) {
  auto samples = tone(16000, 16000);
  auto ogg = cs::encode_opus_ogg(samples, 16000);
  ASSERT_TRUE(ogg) << ogg.error();
  EXPECT_LT(ogg->size(), 3300u);  // about 3 KB per second before base64

  auto pages = read_pages(*ogg);
  ASSERT_GE(pages.size(), 3u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, static_cast<std::uint32_t>(cs::kOggSerial));
    EXPECT_EQ(pages[i].sequence, i);
  }
  const std::vector<std::uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01,
                                          0x80, 0x3e, 0, 0, 0, 0, 0};
  ASSERT_EQ(pages[0].packets.size(), 1u);
  EXPECT_EQ(pages[0].packets[0], head);
  EXPECT_EQ(pages[0].flags, 0x02);  // beginning of stream
  EXPECT_EQ(pages[0].granule, 0);
  const std::string tags = std::string("OpusTags") + std::string("\x07\0\0\0", 4) + "korvale" + std::string(4, '\0');
  ASSERT_EQ(pages[1].packets.size(), 1u);
  EXPECT_EQ(std::string(pages[1].packets[0].begin(), pages[1].packets[0].end()), tags);
  EXPECT_EQ(pages[1].granule, 0);

  // Each page's granule counts the 48 kHz samples of the packets it completes.
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::size_t packets = 0;
  std::vector<opus_int16> pcm(5760);
  for (std::size_t i = 2; i < pages.size(); ++i) {
    for (auto& pk : pages[i].packets) {
      EXPECT_EQ(opus_decode(dec, pk.data(), static_cast<opus_int32>(pk.size()), pcm.data(), 5760, 0), 320);
      ++packets;
    }
    EXPECT_EQ(pages[i].granule, static_cast<std::int64_t>(packets * 960));
    EXPECT_EQ((pages[i].flags & 0x04) != 0, i + 1 == pages.size());
  }
  opus_decoder_destroy(dec);
  EXPECT_EQ(packets, 50u);
  EXPECT_EQ(pages.back().granule, 48000);

  auto [status, report] = opusinfo(write_temp(*ogg, "korvale-cloud-stt-1s.opus"));
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
  EXPECT_NE(report.find("Total data length"), std::string::npos) << report;
}

TEST(CloudSttEncoding, FrameCountsRatesAndTheEmptyBuffer) {
  // One sample past a second: a 51st packet of one sample and 319 zeros.
  auto longer = cs::encode_opus_ogg(tone(16001, 16000), 16000);
  ASSERT_TRUE(longer);
  auto pages = read_pages(*longer);
  std::size_t packets = 0;
  for (std::size_t i = 2; i < pages.size(); ++i) packets += pages[i].packets.size();
  EXPECT_EQ(packets, 51u);
  EXPECT_EQ(pages.back().granule, 48960);
  EXPECT_TRUE(pages.back().flags & 0x04);

  // 48 kHz keeps its rate in OpusHead; 960-sample frames.
  auto hi = cs::encode_opus_ogg(tone(48000, 48000), 48000);
  ASSERT_TRUE(hi);
  auto hi_pages = read_pages(*hi);
  EXPECT_EQ(le32(&hi_pages[0].packets[0][12]), 48000u);
  EXPECT_EQ(le16(&hi_pages[0].packets[0][10]), 312);
  EXPECT_EQ(hi_pages.back().granule, 48000);

  // Nothing to encode: the two header pages, and no end of stream.
  auto empty = cs::encode_opus_ogg({}, 16000);
  ASSERT_TRUE(empty);
  auto empty_pages = read_pages(*empty);
  ASSERT_EQ(empty_pages.size(), 2u);
  EXPECT_EQ(empty_pages[1].flags & 0x04, 0);

  EXPECT_EQ(cs::encode_opus_ogg(tone(10, 44100), 44100).error(), "unsupported sample rate 44100");
}

TEST(CloudSttEncoding, SamplesToSixteenBitsAndTheWavHeader) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (auto c : {Case{1.5f, 32767}, Case{-2.0f, -32767}, Case{0.5f, 16383}, Case{-0.5f, -16383},
                 Case{std::nanf(""), 0}, Case{0.0f, 0}, Case{1.0f, 32767}})
    EXPECT_EQ(cs::to_i16(c.in), c.out) << c.in;

  auto wav = cs::encode_wav_16bit_mono(std::vector<float>{1.5f, -2.0f, 0.5f}, 44100);
  const std::vector<std::uint8_t> header = {'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                            16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 0x01, 0,
                                            2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0, 0, 0};
  ASSERT_EQ(wav.size(), 50u);
  EXPECT_EQ(std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44), header);
  EXPECT_EQ(static_cast<std::int16_t>(le16(&wav[44])), 32767);
  EXPECT_EQ(static_cast<std::int16_t>(le16(&wav[46])), -32767);
  EXPECT_EQ(static_cast<std::int16_t>(le16(&wav[48])), 16383);
}

// -- against the fake backend -----------------------------------------------------------

namespace {

class CloudStt : public AppFixture {
 protected:
  void configure(fw::Builder& b) override { b.manage<auth::SessionState>(); }
  void SetUp() override {
    AppFixture::SetUp();
    net_state::reset_for_tests();
  }
  void TearDown() override {
    net_state::reset_for_tests();
    AppFixture::TearDown();
  }
  void answer(Json data) {
    backend.on("cloud.transcribe", [this, data](const TrpcCall& c) {
      if (!backend.authorized(c)) return FakeBackend::unauthorized();
      return FakeBackend::data(data);
    });
  }
  static const std::string* reason(const cs::Outcome& o) {
    auto* u = std::get_if<cloud_llm::Outcome::Unavailable>(&o);
    return u ? &u->reason : nullptr;
  }
  static const std::string* failure(const cs::Outcome& o) {
    auto* f = std::get_if<cloud_llm::Outcome::Failed>(&o);
    return f ? &f->message : nullptr;
  }

  AccountBackend backend;
  std::vector<float> second = tone(16000, 16000);
};

}  // namespace

TEST_F(CloudStt, SendsTheUploadWithItsHintAndReadsTheTranscript) {
  answer({{"result", {{"text", " Hello there"}, {"words", {{{"text", "Hello"}, {"end", 0.4}}, {{"start", 0.5}}}}}}});
  run_on_worker([&](const fw::AppHandle& app) {
    backend.sign_in(app);
    for (const char* hint : {"", "auto"}) {
      auto out = cs::transcribe(app, second, std::string(hint), 16000);
      ASSERT_TRUE(std::holds_alternative<cs::TranscribeResult>(out));
    }
    EXPECT_TRUE(std::holds_alternative<cs::TranscribeResult>(cs::transcribe(app, second, std::nullopt, 16000)));
    auto de = cs::transcribe(app, second, std::string("de"), 16000);
    ASSERT_TRUE(std::holds_alternative<cs::TranscribeResult>(de));
    const auto& r = std::get<cs::TranscribeResult>(de);
    EXPECT_EQ(r.text, " Hello there");
    ASSERT_EQ(r.words.size(), 2u);
    EXPECT_EQ(r.words[0].text, "Hello");
    EXPECT_EQ(r.words[0].start, 0.0f);
    EXPECT_FLOAT_EQ(r.words[0].end, 0.4f);
    EXPECT_EQ(r.words[1].text, "");
    EXPECT_FLOAT_EQ(r.words[1].start, 0.5f);
  });
  auto calls = backend.calls("cloud.transcribe");
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(calls[i].input.contains("hint_language")) << i;
    EXPECT_EQ(calls[i].input["mime"], "audio/ogg");
  }
  EXPECT_EQ(calls[3].input["hint_language"], "de");
  EXPECT_EQ(calls[3].method, "POST");
  // Key order and the upload itself.
  EXPECT_EQ(calls[3].raw.body.find("{\"audio_b64\":"), 0u) << calls[3].raw.body.substr(0, 40);
  auto bytes = util::base64_decode(calls[3].input["audio_b64"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, *cs::encode_opus_ogg(second, 16000));
}

TEST_F(CloudStt, RatesOpusRefusesGoUpAsWav) {
  answer({{"result", {{"text", "ok"}}}});
  run_on_worker([&](const fw::AppHandle& app) {
    backend.sign_in(app);
    testing::internal::CaptureStderr();
    auto out = cs::transcribe(app, tone(4410, 44100), std::nullopt, 44100);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<cs::TranscribeResult>(out));
    EXPECT_TRUE(std::get<cs::TranscribeResult>(out).words.empty());
    EXPECT_NE(err.find("[cloud_stt] opus encode failed, falling back to WAV: unsupported sample rate 44100\n"),
              std::string::npos)
        << err;
  });
  auto calls = backend.calls("cloud.transcribe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input["mime"], "audio/wav");
  auto bytes = util::base64_decode(calls[0].input["audio_b64"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 44u + 2 * 4410);
  EXPECT_EQ(le32(&(*bytes)[24]), 44100u);
}

TEST_F(CloudStt, OutcomesWithoutATranscript) {
  int replies = 0;
  backend.on("cloud.transcribe", [&](const TrpcCall&) {
    ++replies;
    if (replies == 1) return FakeBackend::data({{"result", nullptr}, {"reason", "quota_exceeded"}});
    if (replies == 2) return FakeBackend::data(Json::object());
    return FakeBackend::error("audio too long", "BAD_REQUEST", 400);
  });
  run_on_worker([&](const fw::AppHandle& app) {
    // Signed out: nothing is sent.
    auto out = cs::transcribe(app, second, std::nullopt, 16000);
    ASSERT_TRUE(failure(out));
    EXPECT_EQ(*failure(out), "Sign in to use cloud transcription. Open Settings → Account.");
    EXPECT_TRUE(backend.calls("cloud.transcribe").empty());

    backend.sign_in(app);
    EXPECT_EQ(*failure(cs::transcribe(app, {}, std::nullopt, 16000)), "no audio captured");
    EXPECT_EQ(*failure(cs::transcribe(app, second, std::nullopt, 0)), "sample rate unknown");
    EXPECT_EQ(*reason(cs::transcribe(app, second, std::nullopt, 16000)), "quota_exceeded");
    EXPECT_EQ(*reason(cs::transcribe(app, second, std::nullopt, 16000)), "no_result");
    EXPECT_EQ(*failure(cs::transcribe(app, second, std::nullopt, 16000)), "audio too long");
  });
  EXPECT_EQ(backend.calls("cloud.transcribe").size(), 3u);
}

TEST_F(CloudStt, ATransportFailureMarksTheAppOfflineForTheNextCall) {
  backend.on("cloud.transcribe", [](const TrpcCall&) { return HttpResponse{.drop = true}; });
  run_on_worker([&](const fw::AppHandle& app) {
    backend.sign_in(app);
    EXPECT_EQ(*reason(cs::transcribe(app, second, std::nullopt, 16000)), "network_unavailable");
    EXPECT_EQ(*reason(cs::transcribe(app, second, std::nullopt, 16000)), "known_offline");
  });
  EXPECT_EQ(backend.calls("cloud.transcribe").size(), 1u);
}

TEST_F(CloudStt, AnExpiredTokenIsRefreshedOnceAndTheCallRepeatedOnce) {
  answer({{"result", {{"text", "again"}}}});
  run_on_worker([&](const fw::AppHandle& app) {
    backend.sign_in(app);
    backend.expire_access();
    // The session's own token no longer matches: the first call gets 401.
    auth::store_tokens(app, "stale", backend.refresh_token(), backend.user.dump());
    auto out = cs::transcribe(app, second, std::nullopt, 16000);
    ASSERT_TRUE(std::holds_alternative<cs::TranscribeResult>(out));
    EXPECT_EQ(std::get<cs::TranscribeResult>(out).text, "again");
  });
  EXPECT_EQ(backend.refreshes(), 1);
  auto calls = backend.calls("cloud.transcribe");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization, "Bearer stale");
  EXPECT_EQ(calls[1].authorization, "Bearer " + backend.access_token());
}

// An outage announced by a model download does not keep cloud transcription
// away for good: once the flag has stood still for the probe interval, one
// call goes out (only one at a time), and a healthy answer ends the outage.
TEST_F(CloudStt, AfterAnOutageOneProbeAtATimeReachesTheBackend) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  constexpr auto kAfter = 300ms;
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  bool hold = false;  // the next answer waits until released
  std::vector<Clock::time_point> arrived;
  std::int64_t first_arrival_wall_ms = 0;
  backend.on("cloud.transcribe", [&](const TrpcCall&) {
    std::unique_lock lock(mu);
    arrived.push_back(Clock::now());
    if (++answered == 1) {
      first_arrival_wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
      return HttpResponse{.drop = true};
    }
    cv.wait(lock, [&] { return !hold; });
    return FakeBackend::data({{"result", {{"text", "back"}}}});
  });
  auto sent = [&] { return backend.calls("cloud.transcribe").size(); };
  run_on_worker([&](const fw::AppHandle& app) {
    net_state::APP_HANDLE.set(app);
    net_state::set_probe_after(app, kAfter);
    backend.sign_in(app);
    // A model hub that is down: the download goes offline, then is canceled;
    // the backend's flag is not the hub's.
    downloader::edit_services(app, [](downloader::Services& s) {
      s.timing.retry_step = 1ms;
      s.timing.offline_wait = 20ms;
    });
    std::stop_source cancel;
    downloader::DownloadRequest req;
    req.url = "http://127.0.0.1:1/m.bin";
    req.dest = home_.root() / "m.bin";
    req.partial = home_.root() / "m.bin.partial";
    std::thread canceler([&] {
      eventually([&] { return !named("whisper://download/offline").empty(); });
      cancel.request_stop();
    });
    auto fetched = downloader::download_file(app, req, "whisper", "m", cancel.get_token());
    canceler.join();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().code(), "canceled");
    ASSERT_TRUE(net_state::IS_ONLINE.load());
    // A backend call that could not reach it begins the outage.
    net_state::set_online(false);

    // Until the interval has passed nothing is sent; then one call is.
    auto until_sent = [&](std::size_t calls) {
      cs::Outcome out;
      for (int i = 0; i < 2000 && sent() < calls; ++i) {
        out = cs::transcribe(app, second, std::nullopt, 16000);
        if (sent() < calls) {
          EXPECT_EQ(*reason(out), "known_offline");
          std::this_thread::sleep_for(5ms);
        }
      }
      return out;
    };
    EXPECT_EQ(*reason(cs::transcribe(app, second, std::nullopt, 16000)), "known_offline");
    EXPECT_EQ(sent(), 0u);
    // The first probe finds the backend still away: the next waits again.
    EXPECT_EQ(*reason(until_sent(1)), "network_unavailable");
    const std::int64_t first_ms = [&] {
      std::lock_guard lock(mu);
      return first_arrival_wall_ms;
    }();
    EXPECT_GE(first_ms - net_state::LAST_CHANGED_AT_MS.load(), kAfter.count());
    EXPECT_FALSE(net_state::IS_ONLINE.load());
    EXPECT_EQ(*reason(cs::transcribe(app, second, std::nullopt, 16000)), "known_offline");
    EXPECT_EQ(sent(), 1u);

    // The second probe is held by the backend; a call meanwhile stays home.
    {
      std::lock_guard lock(mu);
      hold = true;
    }
    cs::Outcome probed;
    std::thread prober([&] { probed = until_sent(2); });
    EXPECT_TRUE(eventually([&] { return sent() == 2; }));
    {
      std::lock_guard lock(mu);
      EXPECT_GE(arrived.at(1) - arrived.at(0), kAfter);
    }
    EXPECT_EQ(*reason(cs::transcribe(app, second, std::nullopt, 16000)), "known_offline");
    {
      std::lock_guard lock(mu);
      hold = false;
    }
    cv.notify_all();
    prober.join();
    ASSERT_TRUE(std::holds_alternative<cs::TranscribeResult>(probed));
    EXPECT_EQ(std::get<cs::TranscribeResult>(probed).text, "back");
    EXPECT_TRUE(net_state::IS_ONLINE.load());
    // Online again: every call goes out.
    EXPECT_TRUE(std::holds_alternative<cs::TranscribeResult>(cs::transcribe(app, second, std::nullopt, 16000)));
    EXPECT_EQ(sent(), 3u);
  });
  std::vector<bool> changes;
  for (auto& e : named("net://changed")) changes.push_back(e.payload["is_online"].get<bool>());
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
}
