// The data-channel handler on a fake channel: the display list first, direct
// replies, routing of input and dictation, the release on close, and the
// outbox pump.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "framework/services.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/peer/peer.hpp"
#include "modules/remote/peer/peer_channel.hpp"
#include "modules/remote/peer/rtc.hpp"
#include "modules/remote/session.hpp"
#include "remote/display_stub.hpp"
#include "remote/fake_rtc.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace std::chrono_literals;
using testsupport::eventually;

namespace {

// Records what the channel handed on; dictation's end waits for `finish_gate`.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> applied;  // input tags (and key codes)
  std::vector<std::string> pushed;
  int finishes = 0, discards = 0;
  int finishing = 0;                        // dictation ends under way
  std::vector<std::string> during_finish;  // input applied while one was
  std::shared_future<Result<std::string>> finish_gate;
  input::GestureAck ack;

  std::vector<std::string> applied_now() {
    std::lock_guard lock(mu);
    return applied;
  }
  // Records into this recorder in place of the real neighbours.
  void install(peer::Services& h) {
    h.apply = [this](const input::InputMessage& m) -> Result<input::Notice> {
      std::lock_guard lock(mu);
      std::string row(input::tag_of(m));
      if (auto* key = std::get_if<input::msg::Key>(&m)) row += ":" + key->code;
      applied.push_back(row);
      if (finishing > 0) during_finish.push_back(row);
      if (auto* text = std::get_if<input::msg::Text>(&m)) {
        if (text->s == "blocked") return input::Notice(std::string("input_blocked"));
        if (text->s == "fail") return std::unexpected(std::string("post failed"));
      }
      return input::Notice{};
    };
    h.apply_gesture = [this](input::GestureKind, std::optional<std::uint32_t>) {
      std::lock_guard lock(mu);
      return ack;
    };
    h.mic_push = [this](std::string_view b64) {
      std::lock_guard lock(mu);
      pushed.emplace_back(b64);
    };
    h.mic_finish = [this]() -> Result<std::string> {
      std::shared_future<Result<std::string>> gate;
      {
        std::lock_guard lock(mu);
        ++finishes;
        ++finishing;
        gate = finish_gate;
      }
      auto out = gate.get();
      std::lock_guard lock(mu);
      --finishing;
      return out;
    };
    h.mic_discard = [this] {
      std::lock_guard lock(mu);
      ++discards;
    };
  }
};

class PeerChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    session::reset_for_tests();
    input::reset_for_tests();
    auto bare = fw::Builder().build({});
    ASSERT_TRUE(bare) << bare.error();
    app_.emplace(std::move(*bare));
    host_app::APP.reset();
    host_app::APP.set(fw::WeakAppHandle(app_->handle()));
    services_.emplace(app_->handle(), [this](peer::Services& s) { rec_.install(s); });
  }
  void TearDown() override {
    channel_->end();
    EXPECT_TRUE(eventually([] { return peer::live_channel_threads() == 0; }));
    services_.reset();
    host_app::APP.reset();
    app_.reset();
    session::reset_for_tests();
  }
  // Starts serving and waits for the display list.
  void serve() {
    server_.serve(display_.control(), channel_);
    ASSERT_TRUE(channel_->wait_sent(1, 5s));
    EXPECT_EQ(Json::parse(channel_->sent()[0])["t"], "displays");
  }
  std::vector<std::string> sent() { return channel_->sent(); }

  testsupport::DisplayStub display_;
  Recorder rec_;
  std::optional<fw::App> app_;  // remote hosting's application: holds the recorder as its services
  std::optional<fw::ScopedServices<peer::Services>> services_;
  peer::ChannelServer server_;
  std::shared_ptr<testsupport::fake_rtc::FakeChannel> channel_ = std::make_shared<testsupport::fake_rtc::FakeChannel>();
};

}  // namespace

TEST_F(PeerChannel, DisplaysFirstRepliesAtOnceStrangersIgnoredAndReleaseOnClose) {
  serve();
  EXPECT_EQ(Json::parse(sent()[0])["displays"].size(), 2u);
  // Neither an input nor a control message, not UTF-8, not JSON: no reply, no routing.
  channel_->push(R"({"t":"hello"})");
  channel_->push(R"({"x":1})");
  channel_->push("\xff\xfe", true);
  channel_->push("not json");
  channel_->push_other();
  channel_->push(R"({"t":"ping","seq":7})");
  ASSERT_TRUE(channel_->wait_sent(2, 5s));
  EXPECT_EQ(sent()[1], R"({"t":"pong","seq":7})");
  EXPECT_TRUE(session::drain_outbox().empty());  // sent straight, not queued

  // Input: applied in order; a notice goes out once per 5 s; a failure sends nothing.
  channel_->push(R"({"t":"key","code":"KeyA","down":true})");
  channel_->push(R"({"t":"text","s":"blocked"})");
  channel_->push(R"({"t":"text","s":"blocked"})");
  channel_->push(R"({"t":"text","s":"fail"})");
  channel_->push(R"({"t":"audio","b64":"AAAA"})");
  channel_->push(R"({"t":"audio_cancel"})");
  channel_->push(R"({"t":"ping","seq":8})");
  ASSERT_TRUE(channel_->wait_sent(4, 5s));
  EXPECT_EQ(sent()[2], R"({"code":"input_blocked","t":"notice"})");
  EXPECT_EQ(sent()[3], R"({"t":"pong","seq":8})");
  EXPECT_EQ(rec_.applied_now(), (std::vector<std::string>{"key:KeyA", "text", "text", "text"}));
  {
    std::lock_guard lock(rec_.mu);
    EXPECT_EQ(rec_.pushed, std::vector<std::string>{"AAAA"});
    EXPECT_EQ(rec_.discards, 1);
  }

  // The phone goes away while the key is held: everything is let go.
  channel_->end();
  ASSERT_TRUE(eventually([&] { return rec_.applied_now().size() == 5; }));
  EXPECT_EQ(rec_.applied_now().back(), "release_all");
}

TEST_F(PeerChannel, DictationEndHoldsLaterMessagesUntilTheTranscript) {
  std::promise<Result<std::string>> first, second;
  rec_.finish_gate = first.get_future().share();
  serve();
  channel_->push(R"({"t":"audio","b64":"AAAA"})");
  channel_->push(R"({"t":"audio_end"})");
  channel_->push(R"({"t":"key","code":"KeyB"})");
  channel_->push(R"({"t":"key","code":"KeyC"})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rec_.mu);
    return rec_.finishes == 1;
  }));
  {
    std::lock_guard lock(rec_.mu);
    rec_.finish_gate = second.get_future().share();
  }
  first.set_value(std::string("hello \"world\""));
  ASSERT_TRUE(channel_->wait_sent(2, 5s));
  EXPECT_EQ(sent()[1], R"({"t":"transcript","text":"hello \"world\""})");
  ASSERT_TRUE(eventually([&] { return rec_.applied_now().size() == 2; }));
  EXPECT_EQ(rec_.applied_now(), (std::vector<std::string>{"key:KeyB", "key:KeyC"}));
  {
    std::lock_guard lock(rec_.mu);
    EXPECT_TRUE(rec_.during_finish.empty()) << "read on while the dictation finished";
  }

  // A failed transcription tells the phone so.
  second.set_value(std::unexpected(std::string("no audio captured")));
  channel_->push(R"({"t":"audio_end"})");
  ASSERT_TRUE(channel_->wait_sent(3, 5s));
  EXPECT_EQ(sent()[2], R"({"t":"transcript_error"})");
}

TEST_F(PeerChannel, GesturesAnswerWithTheirNoticeAndAcknowledgement) {
  rec_.ack.kind = input::GestureKind::SpaceLeft;
  rec_.ack.route = input::GestureRoute::None;
  rec_.ack.reason = "no_api";
  rec_.ack.notice = "input_no_spaces_api";
  serve();
  channel_->push(R"({"t":"gesture","kind":"space_left"})");
  channel_->push(R"({"t":"gesture","kind":"space_left"})");
  ASSERT_TRUE(channel_->wait_sent(4, 5s));
  const auto s = sent();
  EXPECT_EQ(Json::parse(s[1])["t"], "notice");
  EXPECT_EQ(Json::parse(s[1])["code"], "input_no_spaces_api");
  EXPECT_EQ(s[2], protocol::write_host_message(rec_.ack.to_message()));
  EXPECT_EQ(s[3], s[2]);  // the notice only once in 5 s
}

TEST_F(PeerChannel, ThePumpSendsQueuedMessagesAndPutsBackWhatFailed) {
  serve();
  session::push_to_viewer(protocol::host::FocusChanged{1});
  session::push_to_viewer(protocol::host::FocusChanged{2});
  ASSERT_TRUE(channel_->wait_sent(3, 5s));
  EXPECT_EQ(sent()[1], R"({"t":"focus_changed","ordinal":1})");
  EXPECT_EQ(sent()[2], R"({"t":"focus_changed","ordinal":2})");

  channel_->fail_sends(true);
  session::push_to_viewer(protocol::host::FocusChanged{3});
  session::push_to_viewer(protocol::host::ScreensChanged{});
  session::push_to_viewer(protocol::host::FocusChanged{4});
  // The pump ends at its failed send; the reader goes on.
  ASSERT_TRUE(eventually([] { return peer::live_channel_threads() == 1; }));
  auto back = session::drain_outbox();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(protocol::write_host_message(back[0]), R"({"t":"focus_changed","ordinal":3})");
  EXPECT_EQ(protocol::tag_of(back[1]), "screens_changed");
  EXPECT_EQ(protocol::write_host_message(back[2]), R"({"t":"focus_changed","ordinal":4})");
}

TEST(PeerOnFakeStack, TracksCodecsSsrcsAndTheDataChannel) {
  session::reset_for_tests();
  testsupport::DisplayStub display;
  auto log = std::make_shared<testsupport::fake_rtc::FakeLog>();
  log->answer_sdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nm=video 9 UDP/TLS/RTP/SAVPF abc\r\n"
                    "m=audio 9 UDP/TLS/RTP/SAVPF 109\r\n";
  auto created = peer::create_with(testsupport::fake_rtc::fake_factory(log), display.control(), {}, "127.0.0.1");
  ASSERT_TRUE(created) << created.error();
  auto p = *created;
  for (std::uint32_t ordinal = 0; ordinal < 8; ++ordinal) ASSERT_TRUE(p->add_display(ordinal));
  ASSERT_TRUE(p->add_audio());
  {
    std::lock_guard lock(log->mu);
    ASSERT_EQ(log->tracks.size(), 9u);
    std::set<std::uint32_t> ssrcs;
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(log->tracks[i].track_id, "display-" + std::to_string(i));
      EXPECT_EQ(log->tracks[i].stream_id, "korvale-remote");
      EXPECT_EQ(log->tracks[i].codec.mime, "video/H264");
      EXPECT_EQ(log->tracks[i].codec.payload_type, 102);
      ssrcs.insert(log->tracks[i].ssrc);
    }
    EXPECT_EQ(log->tracks[8].track_id, "system-audio");
    EXPECT_EQ(log->tracks[8].codec.fmtp, "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1");
    EXPECT_EQ(log->tracks[8].codec.payload_type, 111);
    ssrcs.insert(log->tracks[8].ssrc);
    EXPECT_EQ(ssrcs.size(), 9u);  // distinct within the peer
    EXPECT_EQ(ssrcs.count(0), 0u);
  }
  EXPECT_EQ(rtc::caps_text(rtc::h264_codec()),
            "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=102,"
            "level-asymmetry-allowed=(string)1,packetization-mode=(string)1,profile-level-id=(string)42e028");

  auto answer = p->answer(R"({"type":"offer","sdp":"v=0\r\na=candidate:1 1 UDP 1 10.0.0.2 5 typ host\r\n"})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(Json::parse(*answer)["type"], "answer");
  encoder::EncodedFrame frame{{0, 0, 0, 1, 0x65}, 0, 30, true};
  EXPECT_EQ(p->write(frame), Result<bool>(true));
  frame.ordinal = 1;  // its m-line's format is not a number
  EXPECT_EQ(p->write(frame), Result<bool>(false));
  frame.ordinal = 8;
  EXPECT_EQ(p->write(frame), Result<bool>(false));
  ASSERT_TRUE(p->write_audio(audio::EncodedAudio{{1, 2, 3}, 20ms}));
  {
    std::lock_guard lock(log->mu);
    EXPECT_EQ(log->tracks[0].samples, (std::vector<std::pair<std::size_t, std::uint8_t>>{{5, 96}}));
    EXPECT_TRUE(log->tracks[1].samples.empty());
    EXPECT_EQ(log->tracks[8].samples, (std::vector<std::pair<std::size_t, std::uint8_t>>{{3, 109}}));
  }

  // The phone opens a channel: it is served.
  auto channel = std::make_shared<testsupport::fake_rtc::FakeChannel>();
  log->events.on_data_channel(channel);
  ASSERT_TRUE(channel->wait_sent(1, 5s));
  EXPECT_EQ(Json::parse(channel->sent()[0])["t"], "displays");
  channel->end();
  EXPECT_TRUE(p->close());
  EXPECT_TRUE(p->close());
  EXPECT_TRUE(eventually([] { return peer::live_channel_threads() == 0; }));
}

TEST(PeerSsrc, SubSecondNanosecondsTimesTheGoldenRatio) {
  EXPECT_EQ(peer::ssrc_at(-5), 0x9E3779B1u);
  EXPECT_EQ(peer::ssrc_at(7'000'000'000), 1u);  // 0 becomes 1
  EXPECT_EQ(peer::ssrc_at(1), 0x9E3779B1u);
  EXPECT_EQ(peer::ssrc_at(2'000'000'003), static_cast<std::uint32_t>(3ull * 0x9E3779B1u));
}

TEST(RtcIce, OneStunServerAndTurnWithEncodedCredentials) {
  ::testing::internal::CaptureStderr();
  auto ice = rtc::stack_ice({{{"stun:stun.a:3478", "stun:stun.b:3478"}, "", ""},
                             {{"turn:turn.a:3478?transport=udp", "turns:turn.a:5349"}, "u@ser", "p:ss/w"}});
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ice.stun, "stun://stun.a:3478");
  EXPECT_NE(log.find("stun:stun.b:3478"), std::string::npos) << log;
  EXPECT_EQ(ice.turn, (std::vector<std::string>{"turn://u%40ser:p%3Ass%2Fw@turn.a:3478?transport=udp",
                                                "turns://u%40ser:p%3Ass%2Fw@turn.a:5349"}));
}

// The final text is the last word of a dictation: partial texts queued while
// it was made never follow it. And a phone that goes away in the middle of
// a dictation takes the dictation with it.
TEST_F(PeerChannel, TheFinalTextEndsTheDictationAndALeavingPhoneDiscardsIt) {
  std::promise<Result<std::string>> done;
  rec_.finish_gate = done.get_future().share();
  serve();
  channel_->push(R"({"t":"audio","b64":"AAAA"})");
  channel_->push(R"({"t":"audio_end"})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rec_.mu);
    return rec_.finishes == 1;
  }));
  session::push_latest_to_viewer(protocol::host::TranscriptPartial{"hello wor"});
  done.set_value(std::string("hello world"));
  ASSERT_TRUE(channel_->wait_sent(2, 5s));
  EXPECT_EQ(sent()[1], R"({"t":"transcript","text":"hello world"})");
  // Whatever the pump sends next comes without the stale partial.
  session::push_to_viewer(protocol::host::Notice{"after"});
  ASSERT_TRUE(channel_->wait_sent(3, 5s));
  for (std::size_t i = 2; i < sent().size(); ++i) EXPECT_EQ(sent()[i].find("transcript_partial"), std::string::npos) << sent()[i];
  {
    std::lock_guard lock(rec_.mu);
    EXPECT_EQ(rec_.discards, 0);
  }

  // Speaking again, then gone: the dictation is discarded with the phone.
  channel_->push(R"({"t":"audio","b64":"AAAA"})");
  channel_->push(R"({"t":"ping","seq":3})");
  ASSERT_TRUE(channel_->wait_sent(4, 5s));
  channel_->end();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(rec_.mu);
    return rec_.discards == 1;
  }));
}
