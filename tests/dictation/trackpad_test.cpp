// The three-finger trackpad click, through the headless trackpad and a
// recording action runner.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "dictation/dictation_fixture.hpp"
#include "modules/dictation/state.hpp"
#include "modules/dictation/trackpad/click_gesture.hpp"
#include "platform/permissions.hpp"
#include "platform/trackpad.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace gm = korvale::gesture::macos;
namespace tp = korvale::platform::trackpad;
namespace ds = korvale::dictation::state;

namespace {

const tp::Click kDown{tp::ClickType::Down, false}, kUp{tp::ClickType::Up, false};

class Trackpad : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    platform::permissions::reset();
  }
  void TearDown() override {
    platform::permissions::reset();
    AppFixture::TearDown();
  }
  // Actions are recorded; press (code 0) takes `press_ms` to run.
  void record(const fw::AppHandle& app, int press_ms = 0) {
    gm::edit_config(app, [this, press_ms](gm::GestureConfig& c) {
      c.now_ms = [this] { return clock_.load(); };
      c.run = [this, press_ms](const fw::AppHandle&, uint8_t code) -> Result<void> {
        if (code == 0 && press_ms) std::this_thread::sleep_for(std::chrono::milliseconds(press_ms));
        std::lock_guard lock(mu_);
        ran_.push_back(code);
        return {};
      };
    });
  }
  std::vector<uint8_t> ran(size_t n) {
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mu_);
      return ran_.size() >= n;
    }));
    std::lock_guard lock(mu_);
    auto out = ran_;
    ran_.clear();
    return out;
  }
  std::atomic<uint64_t> clock_{10'000};
  std::mutex mu_;
  std::vector<uint8_t> ran_;
};

struct Row {
  std::string name;
  uint32_t fingers = 3;
  bool overlay_up = true;
  uint64_t held_ms = 0;
  bool own = false;
  bool swallowed = true;
  std::vector<uint8_t> actions;
};

TEST_F(Trackpad, ClickTable) {
  const std::vector<Row> rows = {
      {"two fingers pass", 2, true, 500, false, false, {}},
      {"four fingers pass", 4, true, 500, false, false, {}},
      {"mode off: a tap", 3, false, 100, false, true, {3}},
      {"349 ms: press, cancel", 3, true, 349, false, true, {0, 2}},
      {"350 ms: press, release", 3, true, 350, false, true, {0, 1}},
      {"an own click passes", 3, true, 500, true, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    run_app([&](const fw::AppHandle& app) {
      ASSERT_TRUE(gm::install(app, true));
      record(app);
      cursor::watch::cells(app).overlay_up = row.overlay_up;
      gm::contact_callback(app, row.fingers);
      EXPECT_EQ(gm::click_callback(app, {tp::ClickType::Down, row.own}), row.swallowed);
      clock_ += row.held_ms;
      EXPECT_EQ(gm::click_callback(app, {tp::ClickType::Up, row.own}), row.swallowed);
      if (!row.actions.empty()) {
        EXPECT_EQ(ran(row.actions.size()), row.actions);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard lock(mu_);
      EXPECT_TRUE(ran_.empty());
    });
  }
}

TEST_F(Trackpad, SwitchedOffMidClickCancelsAtOnceAndTheUpPasses) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(gm::install(app, true));
    record(app);
    cursor::watch::cells(app).overlay_up = true;
    gm::contact_callback(app, 3);
    EXPECT_TRUE(gm::click_callback(app, kDown));
    gm::set_enabled(app, false);
    EXPECT_EQ(ran(2), (std::vector<uint8_t>{0, 2}));
    gm::set_enabled(app, true);
    EXPECT_FALSE(gm::click_callback(app, kUp));
  });
}

TEST_F(Trackpad, ActionsKeepClickOrderEvenWhenThePressIsSlow) {
  run_app([&](const fw::AppHandle& app) {
    ASSERT_TRUE(gm::install(app, true));
    record(app, /*press_ms=*/60);
    cursor::watch::cells(app).overlay_up = true;
    gm::contact_callback(app, 3);
    gm::click_callback(app, kDown);
    gm::click_callback(app, kUp);  // short: cancel
    gm::click_callback(app, kDown);
    clock_ += 400;
    gm::click_callback(app, kUp);  // long: release
    EXPECT_EQ(ran(4), (std::vector<uint8_t>{0, 2, 0, 1}));
  });
}

TEST_F(Trackpad, ThroughTheHeadlessTrackpad) {
  platform::permissions::set_granted(platform::permissions::Permission::Accessibility, false);
  testing::internal::CaptureStderr();
  run_on_worker([&](const fw::AppHandle& app) { ASSERT_TRUE(gm::install(app, true)); });
  // The tap thread gives up at once; the app's run has joined it.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[korvale] gesture: event tap unavailable (accessibility?)"), std::string::npos) << err;
  platform::permissions::reset();
  run_on_worker([&](const fw::AppHandle& app) {
    auto& hub = *gm::trackpad_hub(app);
    ASSERT_TRUE(gm::install(app, true));
    record(app);
    // The app's own hub: the taps of other apps never answer its clicks.
    ASSERT_TRUE(eventually([&] { return platform::testing::trackpad::live_taps(hub) == 1; }));
    platform::testing::trackpad::set_fingers(hub, 3);
    EXPECT_TRUE(platform::testing::trackpad::click(hub, kDown));
    EXPECT_TRUE(platform::testing::trackpad::click(hub, kUp));
    EXPECT_EQ(ran(1), std::vector<uint8_t>{3});
  });
}

// With the real lifecycle: a first three-finger click switches dictation mode on.
class TrackpadDictation : public DictationFixture {};

TEST_F(TrackpadDictation, AFirstClickTurnsDictationModeOn) {
  auto h = run_on_worker([&](const fw::AppHandle& app) {
    prepare(app);
    ASSERT_TRUE(gm::install(app, true));
    gm::contact_callback(app, 3);
    EXPECT_TRUE(gm::click_callback(app, kDown));
    EXPECT_TRUE(gm::click_callback(app, kUp));
    ASSERT_TRUE(eventually([&] { return cursor::watch::cells(app).overlay_up.load() && !ds::flags(app).recording.load(); }));
    ASSERT_TRUE(eventually([&] { return named("dictate://show").size() == 2; }));
  });
  ASSERT_TRUE(h);
  EXPECT_TRUE(seen().empty());
}

}  // namespace
