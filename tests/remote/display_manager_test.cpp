// The display manager on the headless display registry with real encoders,
// driven on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/display_events.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/status.hpp"
#include "platform/capture.hpp"
#include "platform/display_registry.hpp"
#include "platform/testing.hpp"
#include "remote/remote_reset.hpp"

using namespace korvale;
using namespace korvale::remote;
using namespace std::chrono_literals;
using protocol::DisplayMode;

namespace {

// `n` screens of `w` × `h` points side by side, ids 1…n.
Json row_of(int n, int w = 640, int h = 360) {
  Json screens = Json::array();
  for (int i = 0; i < n; ++i) screens.push_back({{"id", static_cast<unsigned>(i + 1)}, {"x", i * w}, {"y", 0}, {"width", w}, {"height", h}});
  return screens;
}

class DisplayManagerTest : public ::testing::Test {
 protected:
  testing_support::HostedApp hosted_;  // declared first: ends after the manager
  void SetUp() override {
    testing_support::reset_remote_world();
  }
  void TearDown() override {
    manager_.reset();
    session::reset_for_tests();
    platform::testing::reset();
  }
  void screens(const Json& layout) { ASSERT_TRUE(platform::testing::set_layout_json(layout)); }
  displays::DisplayManager& make(bool follow = false, bool share = false) {
    auto [ftx, frx] = fw::channel<capture::Frame>();
    auto [etx, erx] = fw::channel<encoder::EncodedFrame>();
    auto [atx, arx] = fw::channel<capture::AudioChunk>();
    frames_ = frx;
    manager_ = std::make_unique<displays::DisplayManager>(ftx, etx, atx, follow, share, [this] { return now_; });
    return *manager_;
  }
  std::vector<std::string> drained_tags() {
    std::vector<std::string> out;
    for (auto& m : session::drain_outbox()) out.emplace_back(protocol::tag_of(m));
    return out;
  }
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(100s);
  std::optional<fw::Receiver<capture::Frame>> frames_;
  std::unique_ptr<displays::DisplayManager> manager_;
};

}  // namespace

TEST_F(DisplayManagerTest, ThreeDisplaysStartFocusedFirstAndThumbsAfter) {
  screens(row_of(3, 1512, 982));
  auto& m = make();
  ASSERT_TRUE(m.start_all());
  auto info = m.info();
  ASSERT_EQ(info.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info[i].ordinal, i);
    EXPECT_EQ(info[i].display_id, i + 1);
    EXPECT_EQ(info[i].origin_x, 1512.0 * i);
  }
  EXPECT_EQ(info[0].mode, DisplayMode::Focus);
  EXPECT_EQ(info[0].capture_width, 1920u);
  EXPECT_EQ(info[0].capture_height, 1246u);
  EXPECT_EQ(info[0].fps, 24);
  EXPECT_EQ(info[0].bitrate_bps, 5741568);
  EXPECT_TRUE(info[0].is_primary);
  for (int i : {1, 2}) {
    EXPECT_EQ(info[i].mode, DisplayMode::Thumb);
    EXPECT_EQ(std::max(info[i].capture_width, info[i].capture_height), 320u);
    EXPECT_EQ(info[i].fps, 1);
    EXPECT_FALSE(info[i].is_primary);
  }
  EXPECT_EQ(displays::display_id_for(2), 3u);
  EXPECT_TRUE(displays::is_streaming(1));
  EXPECT_FALSE(displays::is_streaming(3));
  auto rows = status::snapshot().displays;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].ceiling_bps, 150000);

  // Frames reach the encoder; one of the wrong size is dropped.
  auto frame = frames_->recv_for(2s);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(m.encode(*frame));
  auto wrong = *frame;
  wrong.width += 2;
  EXPECT_TRUE(m.encode(wrong));
}

TEST_F(DisplayManagerTest, NineDisplaysFillEightSlotsAndTheNinthIsReportedAtARefresh) {
  screens(row_of(9, 320, 200));
  auto& m = make();
  ASSERT_TRUE(m.start_all());
  EXPECT_EQ(m.ordinals(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m.refresh(), Result<bool>(false));  // seen once
  EXPECT_EQ(m.refresh(), Result<bool>(true));   // confirmed
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("remote: display set [1, 2, 3, 4, 5, 6, 7, 8] -> [1, 2, 3, 4, 5, 6, 7, 8, 9] (awaiting confirmation)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("remote: display 9 has no free slot (8 of 8 in use)\n"), std::string::npos) << err;
  EXPECT_EQ(m.slots().size(), 8u);
}

TEST_F(DisplayManagerTest, DisplaySetChangesAreConfirmedBeforeTheyApply) {
  screens(row_of(2));
  auto& m = make();
  ASSERT_TRUE(m.start_all());
  // Unplugged and back before the confirming read: nothing changes.
  screens(row_of(1));
  EXPECT_EQ(m.refresh(), Result<bool>(false));
  EXPECT_TRUE(m.pending_set());
  screens(row_of(2));
  EXPECT_EQ(m.refresh(), Result<bool>(false));
  EXPECT_FALSE(m.pending_set());
  EXPECT_EQ(m.slots().size(), 2u);

  // An empty set is ignored with its line.
  screens(Json::array());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m.refresh(), Result<bool>(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "remote: ignoring an empty display set from ScreenCaptureKit\n");
  EXPECT_EQ(m.slots().size(), 2u);

  // The focused display goes for good: the other one is promoted.
  Json only_second = Json::array({{{"id", 2u}, {"x", 0}, {"y", 0}, {"width", 640}, {"height", 360}}});
  screens(only_second);
  EXPECT_EQ(m.refresh(), Result<bool>(false));
  (void)session::drain_outbox();
  EXPECT_EQ(m.refresh(), Result<bool>(true));
  ASSERT_EQ(m.ordinals(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(m.slots().at(1).mode, DisplayMode::Focus);
  EXPECT_EQ(drained_tags(), (std::vector<std::string>{"focus_changed", "displays"}));
  // A new display takes the lowest free ordinal as a thumbnail.
  screens(row_of(2));
  (void)m.refresh();
  EXPECT_EQ(m.refresh(), Result<bool>(true));
  EXPECT_EQ(m.slots().at(0).mode, DisplayMode::Thumb);
  EXPECT_EQ(m.slots().at(0).display_id, 1u);
}

TEST_F(DisplayManagerTest, AScreenThatChangesItsSizeIsStreamedAtItsNewSizeFromTheNextRefresh) {
  screens(row_of(2, 1280, 800));
  auto& m = make();
  ASSERT_TRUE(m.start_all());
  ASSERT_EQ(m.slots().at(0).capture_height, 1200u);

  // The main screen takes 1024 × 768 (4:3), the thumbnail's screen 1920 × 1080.
  screens(Json::array({{{"id", 1u}, {"x", 0}, {"y", 0}, {"width", 1024}, {"height", 768}},
                       {{"id", 2u}, {"x", 1024}, {"y", 0}, {"width", 1920}, {"height", 1080}}}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m.refresh(), Result<bool>(true));  // the same set: no confirmation needed
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("remote: display 1 resized 1280x800 -> 1024x768\n"),
            std::string::npos);
  const auto& main = m.slots().at(0);
  EXPECT_EQ(main.width, 1024);
  EXPECT_EQ(main.capture_width, 1920u);
  EXPECT_EQ(main.capture_height, 1440u);
  EXPECT_EQ(main.bitrate_bps, displays::geometry_for(1024, 768, DisplayMode::Focus, m.quality, false).ceiling_bps);
  EXPECT_EQ(m.slots().at(1).capture_width, 320u);
  EXPECT_EQ(m.slots().at(1).capture_height, 180u);
  auto info = m.info();
  EXPECT_EQ(info[0].capture_height, 1440u);
  EXPECT_EQ(status::snapshot().displays.at(0).width, 1024);
  // The capture follows: frames of the new size come and are encoded.
  std::optional<capture::Frame> resized;
  for (int i = 0; i < 100 && !(resized && resized->ordinal == 0 && resized->height == 1440); ++i)
    resized = frames_->recv_for(2s);
  ASSERT_TRUE(resized && resized->height == 1440);
  EXPECT_TRUE(m.encode(*resized));
  EXPECT_EQ(m.refresh(), Result<bool>(false));

  // A size change beside a set change waits for the set's confirmation.
  screens(Json::array({{{"id", 1u}, {"x", 0}, {"y", 0}, {"width", 1280}, {"height", 800}}}));
  EXPECT_EQ(m.refresh(), Result<bool>(false));
  EXPECT_EQ(m.slots().at(0).width, 1024);
  EXPECT_EQ(m.refresh(), Result<bool>(true));
  EXPECT_EQ(m.ordinals(), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(m.slots().at(0).capture_height, 1200u);
}

TEST_F(DisplayManagerTest, QualityLevelAtEqualSizeNeverRaisesTheBitrate) {
  screens(row_of(1));  // 1280 × 720 pixels: the same size at sharp and balanced
  auto& m = make();
  ASSERT_TRUE(m.start_all());
  const auto ceiling = m.slots().at(0).bitrate_bps;
  ASSERT_TRUE(m.apply_quality(0.05));  // heavy loss: −30 %
  const auto lowered = m.slots().at(0).bitrate_bps;
  EXPECT_EQ(lowered, static_cast<std::int32_t>(ceiling * 0.7));
  m.quality = protocol::QualityLevel::Balanced;
  ASSERT_TRUE(m.retarget(0, DisplayMode::Focus));
  EXPECT_EQ(m.slots().at(0).bitrate_bps, lowered);
  EXPECT_EQ(m.slots().at(0).capture_width, 1280u);
  // Saver changes the frame rate: a new encoder at the new ceiling.
  m.quality = protocol::QualityLevel::Saver;
  ASSERT_TRUE(m.retarget(0, DisplayMode::Focus));
  EXPECT_EQ(m.slots().at(0).fps, 15u);
  EXPECT_EQ(m.slots().at(0).capture_width, 960u);
}

TEST_F(DisplayManagerTest, FocusFollowsAPointerThatKeepsMovingOnAnotherDisplay) {
  screens(row_of(2));
  auto& m = make(true);
  ASSERT_TRUE(m.start_all());
  (void)session::drain_outbox();
  auto poll_at = [&](double x, double y) {
    now_ += 200ms;
    platform::testing::set_pointer({x, y});
    ASSERT_TRUE(m.follow_cursor_step());
  };
  // Resting on display 2: never moves the focus.
  for (int i = 0; i < 10; ++i) poll_at(700, 100);
  EXPECT_EQ(m.focused(), 0u);
  // Moving by more than a point every poll for more than 750 ms.
  for (int i = 1; i <= 4; ++i) poll_at(700 + 5 * i, 100);
  EXPECT_EQ(m.focused(), 0u);  // 600 ms of movement
  EXPECT_TRUE(session::drain_outbox().empty());
  poll_at(730, 100);  // 800 ms
  EXPECT_EQ(m.focused(), 1u);
  EXPECT_EQ(m.slots().at(0).mode, DisplayMode::Thumb);
  auto sent = session::drain_outbox();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<protocol::host::FocusChanged>(sent[0]).ordinal, 1u);
  EXPECT_EQ(protocol::tag_of(sent[1]), "displays");
  // A step inside 200 ms of the last poll does nothing.
  now_ += 100ms;
  platform::testing::set_pointer({10, 10});
  ASSERT_TRUE(m.follow_cursor_step());
  EXPECT_EQ(m.focused(), 1u);
}

TEST_F(DisplayManagerTest, FocusAndModeRules) {
  screens(row_of(3));
  auto& m = make();
  ASSERT_TRUE(m.start_all());
  EXPECT_EQ(m.focus(0), Result<bool>(false));  // already focused
  EXPECT_EQ(m.focus(7), Result<bool>(false));  // no slot
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(m.set_mode(2, DisplayMode::Off));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "remote/displays: 2 Some(Thumb) -> Off\n");
  EXPECT_FALSE(displays::is_streaming(2));
  EXPECT_EQ(m.focus(2), Result<bool>(false));  // off must become a thumb first
  EXPECT_EQ(m.focus(1), Result<bool>(true));
  EXPECT_EQ(m.slots().at(0).mode, DisplayMode::Thumb);
  ASSERT_TRUE(m.set_mode(2, DisplayMode::Thumb));
  EXPECT_TRUE(displays::is_streaming(2));

  // Canvas makes thumbnails larger and faster.
  ASSERT_TRUE(m.set_canvas(true));
  EXPECT_EQ(m.slots().at(0).capture_width, 960u);
  EXPECT_EQ(m.slots().at(0).fps, 15u);
}

TEST_F(DisplayManagerTest, SuspendWithEverythingOffThenResumeEnsuresAFocus) {
  screens(row_of(2));
  auto& m = make();
  ASSERT_TRUE(m.start_all());
  ASSERT_TRUE(m.set_mode(0, DisplayMode::Off));
  ASSERT_TRUE(m.set_mode(1, DisplayMode::Off));
  (void)session::drain_outbox();
  m.suspend();
  ASSERT_TRUE(m.suspended());
  EXPECT_TRUE(m.suspended()->empty());
  m.resume();
  EXPECT_FALSE(m.suspended());
  EXPECT_FALSE(m.focused());  // everything stays off: nothing to promote
  ASSERT_TRUE(m.set_mode(1, DisplayMode::Thumb));
  m.suspend();
  EXPECT_EQ(m.slots().at(1).mode, DisplayMode::Off);
  m.resume();
  EXPECT_EQ(m.focused(), 1u);
  EXPECT_EQ(drained_tags(), (std::vector<std::string>{"focus_changed", "displays"}));
}

TEST_F(DisplayManagerTest, AudioOwnerMovesToTheLowestOrdinalWhenItsDisplayGoes) {
  screens(row_of(3));
  auto& m = make(false, true);
  ASSERT_TRUE(m.start_all());
  EXPECT_EQ(m.audio_owner(), 0u);
  EXPECT_TRUE(m.drop_display(1));
  EXPECT_EQ(m.audio_owner(), 1u);
  EXPECT_FALSE(m.drop_display(1));
  EXPECT_EQ(m.focused(), 1u);
  m.share_audio = false;
  m.sync_audio_owner();
  EXPECT_FALSE(m.audio_owner());
}

TEST_F(DisplayManagerTest, ReconfigurationNoticesMarkTheSetDirtyOnlyAfterAChange) {
  display_events::marks()->DIRTY = false;
  display_events::on_reconfigure(1, platform::displays::kBegin);
  EXPECT_FALSE(display_events::take_dirty());
  display_events::on_reconfigure(1, platform::displays::kAdd);
  EXPECT_TRUE(display_events::take_dirty());
  EXPECT_FALSE(display_events::take_dirty());
  ASSERT_TRUE(display_events::register_once());
  ASSERT_TRUE(display_events::register_once());
  EXPECT_TRUE(display_events::REGISTERED.load());
}
