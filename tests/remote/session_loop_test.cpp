// The session's signalling loop with a fake signalling client and a fake
// peer factory, on a clock the test moves; and a whole session stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/signalling/consent.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/session_loop.hpp"
#include "modules/remote/status.hpp"
#include "platform/capture.hpp"
#include "platform/keyboard_testing.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace std::chrono_literals;
namespace frames = protocol::frames;

namespace {

struct FakePeer : peer::Peer {
  std::string name;
  bool fail_answer = false;
  std::atomic<int> displays{0}, closes{0}, writes{0};
  std::atomic<bool> audio{false};
  explicit FakePeer(std::string n) : name(std::move(n)) {}
  Result<void> add_display(std::uint32_t ordinal) override {
    ++displays;
    if (ordinal == 5) return std::unexpected(std::string("no room"));
    return {};
  }
  Result<void> add_audio() override {
    audio = true;
    return {};
  }
  Result<std::string> answer(const std::string& offer) override {
    if (fail_answer) return std::unexpected("bad offer: " + offer);
    return std::string(R"({"type":"answer","sdp":")" + name + R"("})");
  }
  Result<void> close() override {
    ++closes;
    return {};
  }
  Result<bool> write(const encoder::EncodedFrame& f) override {
    ++writes;
    return f.ordinal == 0;
  }
  Result<void> write_audio(const audio::EncodedAudio&) override { return {}; }
};

// The hub side of a fake signalling client.
struct Hub {
  std::shared_ptr<stop_queue::Bell> bell = std::make_shared<stop_queue::Bell>();
  std::pair<stop_queue::Sender<protocol::SignalFrame>, stop_queue::Receiver<protocol::SignalFrame>> in =
      stop_queue::make<protocol::SignalFrame>(bell);
  std::pair<stop_queue::Sender<signal::SocketLoss>, stop_queue::Receiver<signal::SocketLoss>> losses =
      stop_queue::make<signal::SocketLoss>(bell);
  std::mutex mu;
  std::vector<protocol::SignalFrame> sent;
  std::vector<protocol::SignalFrame> answers() {
    std::lock_guard lock(mu);
    return sent;
  }
};

struct FakeLink : session::SignalLink {
  std::shared_ptr<Hub> hub;
  explicit FakeLink(std::shared_ptr<Hub> h) : hub(std::move(h)) {}
  const stop_queue::Receiver<protocol::SignalFrame>& incoming() const override { return hub->in.second; }
  const stop_queue::Receiver<signal::SocketLoss>& losses() const override { return hub->losses.second; }
  Result<void> send(protocol::SignalFrame frame) override {
    std::lock_guard lock(hub->mu);
    hub->sent.push_back(std::move(frame));
    return {};
  }
};

class SessionLoop : public testsupport::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    status::reset_for_tests();
    session::reset_for_tests();
    platform::testing::keyboard::reset();
    platform::capture::testing::reset();
    hub_ = std::make_shared<Hub>();
    auto bare = fw::Builder().build({});
    ASSERT_TRUE(bare) << bare.error();
    bare_.emplace(std::move(*bare));
    install_services(bare_->handle());
  }
  // The fake hub, peer factory and clock as the services of `app`.
  void install_services(const fw::AppHandle& app) {
    fw::edit_services<session::Services>(app, [this](session::Services& s) {
    s.connect = [hub = hub_](const session::SessionConfig&) { return std::make_unique<FakeLink>(hub); };
    s.fetch_ice = [](const session::SessionConfig&) { return std::vector<ice::PeerIceServer>{}; };
    s.new_peer = [this](session::DisplayControl, std::vector<ice::PeerIceServer>, std::string ip)
        -> Result<std::shared_ptr<peer::Peer>> {
      std::lock_guard lock(mu_);
      ips_.push_back(ip);
      if (!create_error_.empty()) return std::unexpected(create_error_);
      auto p = std::make_shared<FakePeer>("p" + std::to_string(peers_.size() + 1));
      p->fail_answer = fail_answer_;
      peers_.push_back(p);
      return p;
    };
    s.clock = [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_ms_.load()); };
    });
  }
  void TearDown() override {
    stop_loop();
    bare_.reset();
    session::reset_for_tests();
    status::reset_for_tests();
    AppFixture::TearDown();
  }

  // Runs the loop on a thread of its own with a command channel the test reads.
  void run_loop() {
    auto [ctl, cmds] = session::display_channel();
    commands_.emplace(std::move(cmds));
    auto video = session::pipe<encoder::EncodedFrame>();
    auto sound = session::pipe<audio::EncodedAudio>();
    video_tx_.emplace(video.tx);
    session::SessionConfig config;
    config.app = bare_->handle();
    config.local_ip = "127.0.0.1";
    loop_ = std::jthread([=, this](std::stop_token stop) {
      session::run_signalling(config, ctl, video, sound, stop, slot_);
    });
  }
  void stop_loop() {
    if (!loop_.joinable()) return;
    loop_.request_stop();
    loop_.join();
  }
  void frame(protocol::SignalFrame f) { hub_->in.first.send(std::move(f)); }
  // The phone's offer; a changed offer carries a higher `version`.
  void offer(int version = 1) { frame(frames::Signal{"phone", offer_payload(version)}); }
  static Json offer_payload(int version) {
    return {{"type", "offer"},
            {"sdp", "v=0\r\no=- 42 " + std::to_string(version) +
                        " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"}};
  }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
  // Waits until the loop has handled everything sent before: it takes
  // losses before frames, so a hub error seen in the status block comes
  // after them. Leaves the status error clear.
  void barrier() {
    status::clear_error();
    frame(frames::Error{"sync"});
    ASSERT_TRUE(eventually([] { return status::snapshot().last_error.has_value(); }));
    status::clear_error();
  }
  // The Suspend commands the loop sent so far.
  std::vector<bool> suspends() {
    std::vector<bool> out;
    while (auto c = commands_->receiver().try_recv())
      if (auto* s = std::get_if<session::Suspend>(&*c)) out.push_back(s->suspend);
    return out;
  }
  std::shared_ptr<FakePeer> peer(std::size_t i) {
    std::lock_guard lock(mu_);
    return i < peers_.size() ? peers_[i] : nullptr;
  }
  std::size_t peer_count() {
    std::lock_guard lock(mu_);
    return peers_.size();
  }
  std::shared_ptr<peer::Peer> current() { return slot_->get(); }

  std::shared_ptr<Hub> hub_;
  std::mutex mu_;
  std::vector<std::shared_ptr<FakePeer>> peers_;
  std::vector<std::string> ips_;
  std::string create_error_;
  bool fail_answer_ = false;
  std::atomic<std::int64_t> offset_ms_{0};
  std::shared_ptr<session::PeerSlot> slot_ = std::make_shared<session::PeerSlot>();
  std::optional<session::DisplayCommands> commands_;
  std::optional<fw::Sender<encoder::EncodedFrame>> video_tx_;
  std::optional<fw::App> bare_;  // the loop's app: holds the fake services
  std::jthread loop_;
};

}  // namespace

TEST_F(SessionLoop, AnApprovedOfferIsAnsweredAndTheViewerInstalled) {
  run_loop();
  session::push_to_viewer(bare_->handle(), protocol::host::Pong{1});  // left from an earlier viewer
  audio::flags_of(bare_->handle())->VIEWER_WANTS = true;
  consent::testing::approve_now(bare_->handle());
  offer();
  ASSERT_TRUE(eventually([&] { return hub_->answers().size() == 1; }));
  auto p = peer(0);
  EXPECT_EQ(p->displays.load(), 8);
  EXPECT_TRUE(p->audio.load());
  EXPECT_EQ(current(), p);
  auto answer = std::get<frames::Signal>(hub_->answers()[0]);
  EXPECT_FALSE(answer.from);
  EXPECT_EQ(answer.payload, (Json{{"type", "answer"}, {"sdp", "p1"}}));
  EXPECT_EQ(protocol::write_signal_frame(hub_->answers()[0]), R"({"t":"signal","payload":{"type":"answer","sdp":"p1"}})");
  EXPECT_EQ(ips_, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(suspends(), (std::vector<bool>{false}));
  EXPECT_TRUE(status::snapshot().viewer);
  EXPECT_FALSE(audio::flags_of(bare_->handle())->VIEWER_WANTS.load());
  EXPECT_TRUE(session::drain_outbox(bare_->handle()).empty());
  EXPECT_FALSE(consent::last_approval(bare_->handle()));  // used up

  // Frames reach the viewer's tracks; only those passed on count.
  video_tx_->send(encoder::EncodedFrame{{1, 2, 3}, 0, 24, true});
  video_tx_->send(encoder::EncodedFrame{{1, 2}, 9, 24, false});
  ASSERT_TRUE(eventually([&] { return p->writes.load() == 2; }));
  EXPECT_EQ(status::counters_of(bare_->handle())->FRAMES.load(), 1u);
  EXPECT_EQ(status::counters_of(bare_->handle())->BYTES.load(), 3u);

  // The viewer's second, changed offer swaps peers and closes the old one.
  offer(2);
  ASSERT_TRUE(eventually([&] { return hub_->answers().size() == 2; }));
  EXPECT_EQ(current(), peer(1));
  EXPECT_TRUE(eventually([&] { return p->closes.load() == 1; }));

  // The viewer leaves: the peer closes, streams are suspended. The status
  // block says so last, once the input is released too.
  frame(frames::PeerLeft{"viewer"});
  ASSERT_TRUE(eventually([] { return !status::snapshot().viewer; }));
  EXPECT_EQ(current(), nullptr);
  EXPECT_TRUE(eventually([&] { return peer(1)->closes.load() == 1; }));
  EXPECT_EQ(suspends(), (std::vector<bool>{false, true}));

  // A new offer now needs a new approval.
  ::testing::internal::CaptureStderr();
  offer();
  frame(frames::Pong{});
  barrier();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "remote: offer ignored — not approved on this Mac\nremote: hub error: sync\n");
  EXPECT_EQ(peer_count(), 2u);
}

TEST_F(SessionLoop, OffersWithoutAFreshApprovalChangeNothing) {
  run_loop();
  for (bool stale : {false, true}) {
    if (stale) {
      consent::testing::approve_now(bare_->handle());
      advance(121s);
    }
    status::flush();
    ::testing::internal::CaptureStderr();
    offer();
    frame(frames::Ping{});
    barrier();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "remote: offer ignored — not approved on this Mac\nremote: hub error: sync\n");
    EXPECT_EQ(peer_count(), 0u);
    EXPECT_TRUE(hub_->answers().empty());
    auto s = status::snapshot();
    EXPECT_FALSE(s.viewer);
    EXPECT_FALSE(s.last_error);
    EXPECT_TRUE(suspends().empty());
  }
}

TEST_F(SessionLoop, FailedCreateOrAnswerKeepsTheCurrentViewer) {
  run_loop();
  consent::testing::approve_now(bare_->handle());
  offer();
  ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
  auto first = current();

  {
    std::lock_guard lock(mu_);
    create_error_ = "peer connection: out of ports";
  }
  ::testing::internal::CaptureStderr();
  offer(2);
  ASSERT_TRUE(eventually([&] { return status::snapshot().last_error.has_value(); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "remote: peer create failed: peer connection: out of ports\n");
  EXPECT_EQ(status::snapshot().last_error->message, "Could not start the video connection");
  EXPECT_EQ(current(), first);

  {
    std::lock_guard lock(mu_);
    create_error_.clear();
    fail_answer_ = true;
  }
  status::clear_error();
  offer(3);
  ASSERT_TRUE(eventually([&] { return status::snapshot().last_error.has_value(); }));
  EXPECT_EQ(status::snapshot().last_error->message, "Could not answer the viewer");
  EXPECT_EQ(current(), first);
  EXPECT_TRUE(eventually([&] { return peer(1) && peer(1)->closes.load() == 1; }));  // the discarded peer is closed
  EXPECT_EQ(static_cast<FakePeer*>(first.get())->closes.load(), 0);
  EXPECT_EQ(hub_->answers().size(), 1u);
}

TEST_F(SessionLoop, OffersThatCannotBeAnsweredBuildNothingAndKeepTheViewer) {
  run_loop();
  consent::testing::approve_now(bare_->handle());
  offer();
  // The peer goes in first and the viewer is marked connected after it.
  ASSERT_TRUE(eventually([&] { return current() != nullptr && status::snapshot().viewer.has_value(); }));
  auto first = current();
  const auto viewer = status::snapshot().viewer;
  for (const Json& payload :
       {Json{{"type", "offer"}, {"sdp", "v=0 garbage"}}, Json("not a description"),
        Json{{"type", "offer"}, {"sdp", "v=0\r\no=- 7 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"}},
        Json{{"type", "offer"},
             {"sdp", "v=0\r\no=- 7 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"}}}) {
    SCOPED_TRACE(payload.dump());
    status::clear_error();
    ::testing::internal::CaptureStderr();
    frame(frames::Signal{"viewer", payload});
    ASSERT_TRUE(eventually([&] { return status::snapshot().last_error.has_value(); }));
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("remote: answer failed: bad offer: "));
    EXPECT_EQ(status::snapshot().last_error->message, "Could not answer the viewer");
    EXPECT_EQ(current(), first);
    EXPECT_EQ(peer_count(), 1u);  // no peer was built
    ASSERT_TRUE(status::snapshot().viewer);
    EXPECT_EQ(status::snapshot().viewer->connected_at_ms, viewer->connected_at_ms);
  }
  EXPECT_EQ(hub_->answers().size(), 1u);
  EXPECT_EQ(peer(0)->closes.load(), 0);
}

TEST_F(SessionLoop, ARepeatedOfferIsAnsweredAgainByTheSamePeer) {
  run_loop();
  consent::testing::approve_now(bare_->handle());
  offer();
  ASSERT_TRUE(eventually([&] { return hub_->answers().size() == 1; }));
  auto first = current();
  (void)suspends();

  // The same text, and the same origin written differently: a repeat.
  offer();
  Json spaced = offer_payload(1);
  spaced["sdp"] = spaced["sdp"].get<std::string>() + "a=end-of-candidates\r\n";
  frame(frames::Signal{"viewer", spaced});
  ASSERT_TRUE(eventually([&] { return hub_->answers().size() == 3; }));
  for (const auto& a : hub_->answers()) EXPECT_EQ(std::get<frames::Signal>(a).payload, (Json{{"type", "answer"}, {"sdp", "p1"}}));
  EXPECT_EQ(current(), first);
  EXPECT_EQ(peer_count(), 1u);
  EXPECT_TRUE(suspends().empty());
  EXPECT_EQ(peer(0)->closes.load(), 0);

  // After the viewer left, the same offer is a new viewer's and needs approval.
  frame(frames::PeerLeft{"viewer"});
  ASSERT_TRUE(eventually([&] { return current() == nullptr; }));
  consent::testing::approve_now(bare_->handle());
  offer();
  ASSERT_TRUE(eventually([&] { return hub_->answers().size() == 4; }));
  EXPECT_EQ(current(), peer(1));
}

TEST(CheckOffer, OnlyAWholeOfferWithMediaAndTheDataChannelPasses) {
  const std::string head = "v=0\r\no=- 99 3 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  const std::string dc = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n";
  const std::string video = "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\n";
  auto as_offer = [](const std::string& sdp, const std::string& type = "offer") {
    return Json{{"type", type}, {"sdp", sdp}}.dump();
  };
  struct Row {
    std::string offer;
    const char* error;  // nullptr: accepted
  };
  const Row rows[] = {
      {as_offer(head + video + dc), nullptr},
      {as_offer(head + dc), nullptr},
      // Line feeds alone, and the older SCTP form with an sctpmap attribute.
      {as_offer("v=0\no=- 99 3 IN IP4 127.0.0.1\ns=-\nm=application 5000 DTLS/SCTP 5000\na=sctpmap:5000 webrtc-datachannel 1024\n"),
       nullptr},
      {"{}", "bad offer: missing field `type`"},
      {"not json", "bad offer: expected a JSON session description"},
      {as_offer(head + dc, "answer"), "bad offer: a description of type `answer`, not an offer"},
      {as_offer("v=0 garbage"), "bad offer: the SDP does not begin with \"v=0\""},
      {as_offer(""), "bad offer: the SDP does not begin with \"v=0\""},
      {as_offer("v=0\r\ns=-\r\n" + dc), "bad offer: the SDP has no origin line"},
      {as_offer("v=0\r\no=- 99 3 IN IP4\r\ns=-\r\n" + dc), "bad offer: the SDP's origin line does not have six fields"},
      {as_offer("v=0\r\no=- 99 3 IN IP4 127.0.0.1\r\n" + dc), "bad offer: the SDP has no session name line"},
      {as_offer(head), "bad offer: the SDP has no media section"},
      {as_offer(head + video), "bad offer: the SDP has no data-channel section"},
      {as_offer(head + "m=application 9 UDP/DTLS/SCTP\r\n"), "bad offer: SDP line 5 is not a whole media line"},
      {as_offer(head + "m=application 9 RTP/AVP webrtc-datachannel\r\n"), "bad offer: the SDP has no data-channel section"},
      {as_offer(head + "garbage\r\n" + dc), "bad offer: SDP line 5 is not of the form x=value"},
  };
  for (const Row& r : rows) {
    auto got = peer::check_offer(r.offer);
    if (!r.error) {
      EXPECT_TRUE(got) << r.offer << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << r.offer;
      EXPECT_EQ(got.error(), r.error) << r.offer;
    }
  }
  auto a = peer::check_offer(as_offer(head + dc));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->session_id, "99");
  EXPECT_EQ(a->session_version, "3");
  auto same_origin = peer::check_offer(as_offer(head + video + dc));
  auto next_version = peer::check_offer(as_offer("v=0\r\no=- 99 4 IN IP4 127.0.0.1\r\ns=-\r\n" + dc));
  EXPECT_TRUE(a->repeats(*a));
  EXPECT_TRUE(a->repeats(*same_origin));
  EXPECT_FALSE(a->repeats(*next_version));
}

TEST_F(SessionLoop, HubLossesAndTheTenSecondGrace) {
  run_loop();
  consent::testing::approve_now(bare_->handle());
  offer();
  // The answer goes out last, after the viewer's resume command.
  ASSERT_TRUE(eventually([&] { return hub_->answers().size() == 1; }));
  ASSERT_NE(current(), nullptr);
  EXPECT_EQ(suspends(), (std::vector<bool>{false}));

  // Transient loss, greeted again within 10 s: the viewer stays.
  hub_->losses.first.send({true});
  barrier();
  advance(9s);
  frame(frames::HelloOk{"hub"});
  barrier();
  advance(5s);
  barrier();
  EXPECT_NE(current(), nullptr);

  // Two losses: the grace restarts at the second one.
  hub_->losses.first.send({true});
  barrier();
  advance(6s);
  hub_->losses.first.send({true});
  barrier();
  advance(6s);
  barrier();
  EXPECT_NE(current(), nullptr);
  // The loop waits for the grace in real time; a frame makes it look at the
  // moved clock.
  advance(5s);
  barrier();
  ASSERT_TRUE(eventually([&] { return current() == nullptr; }));
  EXPECT_EQ(suspends(), (std::vector<bool>{true}));

  // A final loss drops the next viewer at once.
  consent::testing::approve_now(bare_->handle());
  offer();
  ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
  hub_->losses.first.send({false});
  ASSERT_TRUE(eventually([&] { return current() == nullptr; }));
  EXPECT_TRUE(eventually([&] { return !status::snapshot().viewer; }));
}

TEST_F(SessionLoop, HubErrorsAndConsentRequests) {
  run_loop();
  consent::testing::approve_now(bare_->handle());
  offer();
  ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
  ::testing::internal::CaptureStderr();
  frame(frames::Error{"rate_limited"});
  ASSERT_TRUE(eventually([&] { return status::snapshot().last_error.has_value(); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "remote: hub error: rate_limited\n");
  EXPECT_EQ(status::snapshot().last_error->message, "The connection service reported a problem");
  EXPECT_NE(current(), nullptr);
  frame(frames::ConsentRequest{"pair-9", "1234", "10.0.0.2", "Phone", "soon"});
  ASSERT_TRUE(eventually([&] { return status::snapshot().pending_consent.has_value(); }));
  EXPECT_EQ(status::snapshot().pending_consent->pairing_id, "pair-9");
  for (protocol::SignalFrame f : {protocol::SignalFrame(frames::Hello{"host", "d", std::nullopt}),
                                  protocol::SignalFrame(frames::PeerJoined{"viewer"})})
    frame(f);
  barrier();
  EXPECT_NE(current(), nullptr);

  // The end of the loop closes the peer under the lock and shows no viewer.
  auto p = std::static_pointer_cast<FakePeer>(current());
  stop_loop();
  EXPECT_EQ(p->closes.load(), 1);
  EXPECT_EQ(current(), nullptr);
  EXPECT_FALSE(status::snapshot().viewer);
}

TEST_F(SessionLoop, StoppingASessionClosesThePeerReleasesKeysAndEndsEveryThread) {
  Json screens = Json::array({{{"id", 1u}, {"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}});
  ASSERT_TRUE(platform::testing::set_layout_json(screens));
  run_app([&](const fw::AppHandle& app) {
    host_app::APP.set(fw::WeakAppHandle(app));
    install_services(app);
    session::SessionConfig config;
    config.app = app;
    config.local_ip = "127.0.0.1";
    auto handle = session::start(config);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_TRUE(session::control());
    consent::testing::approve_now(app);
    offer();
    ASSERT_TRUE(eventually([&] { return (*handle)->peer_slot()->get() != nullptr; }));
    auto p = peer(0);
    // Encoded frames of the display reach the peer.
    ASSERT_TRUE(eventually([&] { return p->writes.load() > 0; }));
    platform::testing::keyboard::clear_posted();
    clear_events();
    (*handle)->stop();
    EXPECT_EQ(p->closes.load(), 1);
    auto keys = platform::testing::keyboard::posted();
    ASSERT_EQ(keys.size(), 128u);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_FALSE(keys[i].down);
    EXPECT_TRUE(eventually([&] { return session::live_workers(app) == 0; }));
    EXPECT_FALSE(named("remote://status").empty());  // the ticker's last flush
    EXPECT_FALSE(status::snapshot().viewer);
    EXPECT_FALSE(session::control()->apply(protocol::client::Describe{}));  // display thread gone
    host_app::APP.reset();
  });
}

TEST_F(SessionLoop, AStartThatFailsLeavesNothingRunning) {
  platform::capture::testing::fail_shareable("no permission");
  session::SessionConfig config;
  config.app = bare_->handle();
  auto handle = session::start(config);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "no permission");
  EXPECT_EQ(session::live_workers(bare_->handle()), 0u);
}

TEST(PeerPayloadType, TheFirstFormatOfTheChosenMediaLine) {
  const std::string sdp =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF +103\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 256\r\nm=video 9 UDP/TLS/RTP/SAVPF abc\r\nm=video 9 UDP/TLS/RTP/SAVPF\n";
  struct Row {
    std::string_view prefix;
    std::size_t index;
    std::optional<std::uint8_t> type;
  };
  for (const Row& r : {Row{"m=video ", 0, 102}, Row{"m=video ", 1, 103}, Row{"m=video ", 2, 96},
                       Row{"m=video ", 3, std::nullopt}, Row{"m=video ", 4, std::nullopt},
                       Row{"m=video ", 5, std::nullopt}, Row{"m=video ", 6, std::nullopt},
                       Row{"m=audio ", 0, 111}, Row{"m=audio ", 1, std::nullopt}})
    EXPECT_EQ(peer::payload_type_for_kind(sdp, r.prefix, r.index), r.type) << r.prefix << r.index;
}
