// The dictation-key tap and its dispatcher, through the headless keyboard
// watch and a recording dispatcher.
#include <gtest/gtest.h>

#include <mutex>

#include "modules/dictation/key_tap/key_cells.hpp"
#include "modules/dictation/key_tap/tap.hpp"
#include "modules/dictation/state.hpp"
#include "platform/permissions.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace dgm = korvale::dictation_gesture::macos;
namespace kt = korvale::platform::key_tap;
using dgm::Action;
using dgm::Sent;

namespace {

constexpr uint64_t kCmd = kt::kFlagCommand, kShift = kt::kFlagShift, kOpt = kt::kFlagOption;
kt::Event flags(uint16_t code, uint64_t f) { return {kt::EventType::FlagsChanged, code, f, false}; }
kt::Event key(uint16_t code, uint64_t f, bool own = false) { return {kt::EventType::KeyDown, code, f, own}; }
const kt::Event kRCmdDown = flags(54, kCmd | 0x10), kRCmdUp = flags(54, 0);
const kt::Event kROptDown = flags(61, kOpt | 0x40), kROptUp = flags(61, 0);

class Tap : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    platform::permissions::reset();
  }
  void TearDown() override {
    platform::permissions::reset();
    AppFixture::TearDown();
  }

  // Actions reach the recorder instead of the lifecycle; "fail" fails the
  // Release action. The clock is `clock_`.
  void record(const fw::AppHandle& app, bool fail_release = false) {
    dgm::edit_config(app, [this, fail_release](dgm::TapConfig& c) {
      c.now_ms = [this] { return clock_.load(); };
      c.retry = std::chrono::milliseconds(30);
      c.run = [this, fail_release](const fw::AppHandle&, const Sent& s) -> Result<void> {
        std::lock_guard lock(mu_);
        ran_.push_back(s);
        if (fail_release && s.action == Action::Release) return fail("Sign in first.");
        return {};
      };
    });
  }
  // Every action sent so far, once the dispatcher has run them all.
  std::vector<Sent> settled(const fw::AppHandle& app) {
    const Sent marker{Action::HandsFreeKey, 424242};
    dgm::send(app, marker);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mu_);
      return !ran_.empty() && ran_.back() == marker;
    }));
    std::lock_guard lock(mu_);
    std::vector<Sent> out(ran_.begin(), ran_.end() - 1);
    ran_.clear();
    return out;
  }

  std::atomic<uint64_t> clock_{5'000};
  std::mutex mu_;
  std::vector<Sent> ran_;
};

struct Row {
  std::string name;
  std::vector<kt::Event> events;
  std::vector<Sent> expected;
  bool paused = false;
};

TEST_F(Tap, CallbackTable) {
  const std::vector<Row> rows = {
      {"dictation key down and up", {kRCmdDown, kRCmdUp}, {{Action::Press}, {Action::Release}}},
      {"another key cancels; the release sends nothing",
       {kRCmdDown, key(0, kCmd), key(1, kCmd), kRCmdUp},
       {{Action::Press}, {Action::Cancel}, {Action::Cancel}}},
      {"the screenshot shortcut passes", {kRCmdDown, flags(56, kCmd | kShift | 0x12), key(1, kCmd | kShift), kRCmdUp},
       {{Action::Press}, {Action::Release}}},
      {"own keys during a hold pass", {kRCmdDown, key(0, kCmd, true), kRCmdUp}, {{Action::Press}, {Action::Release}}},
      {"left command is another key", {flags(55, kCmd | 0x8), flags(55, 0)}, {}},
      {"paused: nothing", {kRCmdDown, kRCmdUp, kROptDown, kROptUp}, {}, true},
      {"hands-free key held two seconds", {kROptDown, kROptUp}, {{Action::HandsFreeDown}, {Action::HandsFreeUp, 2000}}},
      {"hands-free key with two letters", {kROptDown, key(0, kOpt), key(1, kOpt), kROptUp},
       {{Action::HandsFreeDown}, {Action::HandsFreeKey}, {Action::HandsFreeUp, 2000}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    run_app([&](const fw::AppHandle& app) {
      record(app);
      dgm::apply_keys(app, "RightCommand", "RightOption");
      dgm::shortcut_cells(app).snap.store(dgm::pack_key(1, kCmd | kShift));
      dgm::shortcut_cells(app).paused.store(row.paused);
      for (const auto& e : row.events) {
        if (e == kROptUp) clock_ += 2000;
        dgm::tap_callback(app, e);
      }
      EXPECT_EQ(settled(app), row.expected);
      if (row.paused) {
        EXPECT_FALSE(dgm::tap_cells(app).pressed);
        EXPECT_FALSE(dgm::tap_cells(app).hf_pressed);
      }
    });
  }
}

TEST_F(Tap, AChangedKeyEndsAHoldWithoutARelease) {
  run_app([&](const fw::AppHandle& app) {
    record(app);
    dgm::apply_keys(app, "RightCommand", "RightOption");
    dgm::tap_callback(app, kRCmdDown);
    dgm::apply_keys(app, "RightCommand", "");  // unchanged: the hold goes on
    EXPECT_TRUE(dgm::tap_cells(app).pressed);
    dgm::apply_keys(app, "LeftCommand", "");
    dgm::tap_callback(app, kRCmdUp);
    dgm::tap_callback(app, flags(55, 0));
    EXPECT_EQ(settled(app), std::vector<Sent>{{Action::Press}});
  });
}

TEST_F(Tap, DispatcherDropsKeyActionsDuringHandsFreeAndGoesOnAfterAFailure) {
  run_app([&](const fw::AppHandle& app) {
    record(app, /*fail_release=*/true);
    dictation::state::flags(app).hands_free_active = true;
    for (auto a : {Action::Press, Action::Release, Action::Cancel, Action::HandsFreeDown}) dgm::send(app, {a});
    EXPECT_EQ(settled(app), std::vector<Sent>{{Action::HandsFreeDown}});
    dictation::state::flags(app).hands_free_active = false;
    testing::internal::CaptureStderr();
    dgm::send(app, {Action::Release});
    dgm::send(app, {Action::Press});
    EXPECT_EQ(settled(app), (std::vector<Sent>{{Action::Release}, {Action::Press}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[korvale] dictation gesture action failed: Sign in first."),
              std::string::npos);
  });
}

TEST_F(Tap, WaitsForAccessibilityAndWorksThroughTheKeyboardWatch) {
  platform::permissions::set_granted(platform::permissions::Permission::Accessibility, false);
  run_on_worker([&](const fw::AppHandle& app) {
    record(app);
    const size_t before = platform::testing::key_tap::live_taps();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dgm::install(app, "RightCommand", "RightOption"));
    EXPECT_TRUE(dgm::install(app, "LeftCommand", ""));  // once per app
    // The first attempt failed and warned; the retries after it (every 30 ms) stay quiet.
    ASSERT_TRUE(eventually([&] { return dgm::tap_cells(app).tap_warned.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // room for several retries
    platform::permissions::set_granted(platform::permissions::Permission::Accessibility, true);
    ASSERT_TRUE(eventually([&] { return platform::testing::key_tap::live_taps() > before; }));
    // The tap thread warned before it made the tap.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line =
        "[korvale] dictation gesture: event tap unavailable until Accessibility is granted — retrying";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line));  // once
    platform::testing::key_tap::deliver(kRCmdDown);
    platform::testing::key_tap::deliver(kRCmdUp);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mu_);
      return ran_.size() == 2;
    }));
    EXPECT_EQ(settled(app), (std::vector<Sent>{{Action::Press}, {Action::Release}}));
    // The hot keys' sender reaches the same dispatcher.
    auto sender = dgm::shortcut_cells(app).dispatch.get();
    ASSERT_TRUE(sender && *sender);
    (*sender)(Action::Press);
    EXPECT_EQ(settled(app), std::vector<Sent>{{Action::Press}});
    // A tap the system disabled is turned on again.
    const size_t enables = platform::testing::key_tap::enables();
    platform::testing::key_tap::deliver({kt::EventType::TapDisabled});
    EXPECT_TRUE(eventually([&] { return platform::testing::key_tap::enables() > enables; }));
  });
}

TEST(KeyInput, ParsesWhatTheSocketSends) {
  namespace tk = platform::testing::key_tap;
  auto e = tk::parse(Json::parse(R"({"type":"flags_changed","code":54,"flags":1048592})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, kRCmdDown);
  EXPECT_TRUE(tk::parse(Json::parse(R"({"type":"key_down","code":0,"own":true})"))->own);
  EXPECT_FALSE(tk::parse(Json::parse(R"({"type":"key_up"})")));
  EXPECT_FALSE(tk::parse(Json::parse(R"({"type":"key_down","code":70000})")));
  EXPECT_FALSE(tk::parse(Json::parse(R"({"type":"key_down","flags":-1})")));
}

}  // namespace
