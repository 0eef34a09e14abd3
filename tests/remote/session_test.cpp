// The outbox to the phone and the control path to the display thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/session.hpp"
#include "remote_reset.hpp"

using namespace korvale::remote;
using namespace std::chrono_literals;

namespace {

class RemoteSession : public ::testing::Test {
 protected:
  testing_support::HostedApp app_;
};

}  // namespace

TEST_F(RemoteSession, OutboxIsBoundedAndLatestReplacesItsKind) {
  EXPECT_TRUE(session::drain_outbox().empty());
  for (std::uint64_t i = 0; i < 33; ++i) session::push_to_viewer(protocol::host::Pong{i});
  auto all = session::drain_outbox();
  ASSERT_EQ(all.size(), 32u);
  EXPECT_EQ(std::get<protocol::host::Pong>(all.back()).seq, 31u);
  EXPECT_TRUE(session::drain_outbox().empty());

  session::push_to_viewer(protocol::host::Transcripts{});
  session::push_to_viewer(protocol::host::Pong{1});
  session::push_to_viewer(protocol::host::Transcripts{});
  session::push_to_viewer(protocol::host::Transcripts{});
  session::push_latest_to_viewer(protocol::host::Transcripts{{protocol::TranscriptItem{"last", "", 0, 0}}});
  auto left = session::drain_outbox();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(protocol::tag_of(left[0]), "pong");
  EXPECT_EQ(std::get<protocol::host::Transcripts>(left[1]).items.at(0).id, "last");

  // The latest path is not bounded by the limit.
  for (std::uint64_t i = 0; i < 32; ++i) session::push_to_viewer(protocol::host::Pong{i});
  session::push_latest_to_viewer(protocol::host::Mode{});
  EXPECT_EQ(session::drain_outbox().size(), 33u);
}

TEST_F(RemoteSession, ApplyAnswersTheReplyOrNoneWhenGoneOrLate) {
  auto [ctl, commands] = session::display_channel();
  std::thread display([cmds = std::move(commands)]() mutable {
    while (auto cmd = cmds.receiver().recv_for(5s)) {
      auto* c = std::get_if<session::Client>(&*cmd);
      if (!c) continue;
      if (std::holds_alternative<protocol::client::Describe>(c->message)) {
        std::this_thread::sleep_for(3s);  // busy longer than the wait
        c->reply.send(protocol::host::ScreensChanged{});
        continue;
      }
      if (auto* p = std::get_if<protocol::client::Ping>(&c->message)) c->reply.send(protocol::host::Pong{p->seq});
      if (std::holds_alternative<protocol::client::Captures>(c->message)) return;  // thread ends
    }
  });
  auto pong = ctl.apply(protocol::client::Ping{9});
  ASSERT_TRUE(pong);
  EXPECT_EQ(std::get<protocol::host::Pong>(*pong).seq, 9u);

  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ctl.apply(protocol::client::Describe{}));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 2900ms);

  EXPECT_FALSE(ctl.apply(protocol::client::Captures{}));  // dropped reply
  display.join();
  EXPECT_FALSE(ctl.send(session::Suspend{true}));  // thread gone: the send fails at once
  EXPECT_FALSE(ctl.apply(protocol::client::Ping{1}));
}

TEST_F(RemoteSession, SettersWithoutASessionAndWithOne) {
  testing::internal::CaptureStderr();
  session::set_display_mode(2, protocol::DisplayMode::Off);
  session::set_follow_cursor(true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "remote: set_display_mode(2, Off) with no session\n");
  session::set_share_audio(true);
  EXPECT_TRUE(audio::flags()->SHARING.load());
  session::set_share_audio(false);
  EXPECT_FALSE(audio::flags()->SHARING.load());

  auto [ctl, commands] = session::display_channel();
  session::set_control(ctl);
  session::set_display_mode(3, protocol::DisplayMode::Focus);
  auto cmd = commands.receiver().recv_for(2s);
  ASSERT_TRUE(cmd);
  auto& c = std::get<session::Client>(*cmd);
  auto& m = std::get<protocol::client::SetDisplayMode>(c.message);
  EXPECT_EQ(m.ordinal, 3u);
  EXPECT_EQ(m.mode, protocol::DisplayMode::Focus);
  c.reply.send(std::nullopt);
}

// Each application has its own outbox and display control: what one queues
// or installs is never seen by the other, and ends with its application.
TEST(RemoteSessionApps, TwoApplicationsShareNeitherOutboxNorControl) {
  testing_support::HostedApp first;
  testing_support::HostedApp second;  // now the running one
  const auto a = first.handle();
  const auto b = second.handle();

  session::push_to_viewer(a, protocol::host::Pong{1});
  session::push_latest_to_viewer(a, protocol::host::Mode{});
  session::push_to_viewer(protocol::host::Pong{2});  // the running application's
  auto of_b = session::drain_outbox(b);
  ASSERT_EQ(of_b.size(), 1u);
  EXPECT_EQ(std::get<protocol::host::Pong>(of_b[0]).seq, 2u);
  auto of_a = session::drain_outbox(a);
  ASSERT_EQ(of_a.size(), 2u);
  EXPECT_EQ(std::get<protocol::host::Pong>(of_a[0]).seq, 1u);
  EXPECT_EQ(protocol::tag_of(of_a[1]), "mode");

  // A full outbox of one leaves the other's room untouched.
  for (std::uint64_t i = 0; i < session::kOutboxLimit; ++i) session::push_to_viewer(a, protocol::host::Pong{i});
  session::push_to_viewer(b, protocol::host::Pong{99});
  EXPECT_EQ(session::drain_outbox(b).size(), 1u);
  EXPECT_EQ(session::drain_outbox(a).size(), session::kOutboxLimit);

  // The control of a session started on one application does not reach the other.
  auto [ctl, commands] = session::display_channel();
  session::set_control(a, ctl);
  EXPECT_TRUE(session::control(a));
  EXPECT_FALSE(session::control(b));
  EXPECT_FALSE(session::control());
  testing::internal::CaptureStderr();
  session::set_display_mode(1, protocol::DisplayMode::Focus);  // through b, which has no session
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "remote: set_display_mode(1, Focus) with no session\n");
  EXPECT_FALSE(commands.receiver().try_recv());

  // The flags of the sound follow their own application too.
  audio::flags_of(a)->SHARING = true;
  EXPECT_FALSE(audio::flags_of(b)->SHARING.load());
}
