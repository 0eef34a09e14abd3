// Synthetic typing over the recording keyboard of the headless desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include "modules/devices/keystroke/keystroke.hpp"
#include "platform/keyboard_testing.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
namespace kb = platform::keyboard;
namespace kbt = platform::testing::keyboard;

namespace {

class Keystroke : public ::testing::Test {
 protected:
  void SetUp() override {
    kbt::reset();
    pauses = 0;
    svc.pause = [this](std::chrono::milliseconds ms) {
      EXPECT_EQ(ms.count(), 2);
      ++pauses;
    };
  }
  void TearDown() override { kbt::reset(); }
  std::atomic<int> pauses{0};
  keystroke::Services svc;
};

using Row = std::tuple<uint16_t, bool, uint64_t>;
std::vector<Row> rows(const std::vector<kb::KeyEvent>& evs) {
  std::vector<Row> out;
  for (auto& e : evs) out.emplace_back(e.code, e.down, e.flags);
  return out;
}

}  // namespace

TEST_F(Keystroke, NothingToTypePostsAndCreatesNothing) {
  EXPECT_TRUE(keystroke::type_text(svc, ""));
  EXPECT_TRUE(keystroke::backspace(svc, 0));
  EXPECT_TRUE(kbt::posted().empty());
  EXPECT_EQ(kbt::events_created(), 0u);
  EXPECT_EQ(pauses, 0);
}

TEST_F(Keystroke, TextTravelsInMarkedChunksOfSixteenUnits) {
  ASSERT_TRUE(keystroke::type_text(svc, "abcdefghijklmnopq"));  // 17 units
  auto evs = kbt::posted();
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(rows(evs), (std::vector<Row>{{0, true, 0}, {0, false, 0}, {0, true, 0}, {0, false, 0}}));
  EXPECT_EQ(evs[0].text, u"abcdefghijklmnop");
  EXPECT_EQ(evs[1].text, u"abcdefghijklmnop");
  EXPECT_EQ(evs[2].text, u"q");
  for (auto& e : evs) EXPECT_EQ(e.user_data, kb::kOwnEventMarker);
  EXPECT_EQ(pauses, 2);
}

TEST_F(Keystroke, AnEmojiAcrossTheChunkBoundaryIsSplit) {
  ASSERT_TRUE(keystroke::type_text(svc, std::string(15, 'a') + "\xF0\x9F\x98\x80"));  // U+1F600 at units 16 and 17
  auto evs = kbt::posted();
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[0].text.size(), 16u);
  EXPECT_EQ(evs[0].text.back(), char16_t(0xD83D));
  EXPECT_EQ(evs[2].text, std::u16string(1, char16_t(0xDE00)));
}

TEST_F(Keystroke, ChordWithRealModifiersPressesAndReleasesThemInOrder) {
  ASSERT_TRUE(keystroke::key_chord_with_real_mods(9, 0x100000 | 0x20000));
  EXPECT_EQ(rows(kbt::posted()), (std::vector<Row>{{56, true, 0x20000},
                                                   {55, true, 0x120000},
                                                   {9, true, 0x120000},
                                                   {9, false, 0x120000},
                                                   {55, false, 0x20000},
                                                   {56, false, 0}}));
  EXPECT_EQ(pauses, 0);
}

TEST_F(Keystroke, ReleasesKeepOnlyModifierBitsAndBit0x100) {
  ASSERT_TRUE(keystroke::key_chord_with_real_mods(9, 0x40000 | 0x100 | 0x1));
  EXPECT_EQ(rows(kbt::posted()),
            (std::vector<Row>{{59, true, 0x40101}, {9, true, 0x40101}, {9, false, 0x40101}, {59, false, 0x100}}));
}

TEST_F(Keystroke, AFailingChunkLeavesTheEarlierChunksTyped) {
  kbt::fail_event_at(5);  // the third chunk's key-up
  auto r = keystroke::type_text(svc, std::string(40, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "new_keyboard_event(up) failed");
  EXPECT_EQ(kbt::posted().size(), 4u);
}

TEST_F(Keystroke, CreationFailuresHaveTheirTexts) {
  kbt::fail_sources(3);
  EXPECT_EQ(keystroke::type_text(svc, "a").error(), "CGEventSource::new failed");
  EXPECT_EQ(keystroke::backspace(svc, 2).error(), "CGEventSource::new failed");
  EXPECT_EQ(keystroke::key_event(1, true, 0).error(), "CGEventSource::new failed");
  kbt::fail_event_at(kbt::events_created());
  EXPECT_EQ(keystroke::key_event(1, true, 0).error(), "new_keyboard_event failed");
  kbt::fail_event_at(kbt::events_created());
  EXPECT_EQ(keystroke::backspace(svc, 1).error(), "new_keyboard_event(down) failed");
  // A chord stops at its first failure: no key-up after a failed key-down.
  kbt::fail_event_at(kbt::events_created());
  EXPECT_FALSE(keystroke::key_chord(6, 0x100000));
  EXPECT_TRUE(kbt::posted().empty());
}

TEST_F(Keystroke, AThousandUnitsTakeSixtyThreePauses) {
  ASSERT_TRUE(keystroke::type_text(svc, std::string(1000, 'k')));
  EXPECT_EQ(kbt::posted().size(), 126u);
  EXPECT_EQ(pauses, 63);
}

TEST_F(Keystroke, BackspacesArePairsOfKey51WithAPauseEach) {
  ASSERT_TRUE(keystroke::backspace(svc, 3));
  EXPECT_EQ(rows(kbt::posted()),
            (std::vector<Row>{{51, true, 0}, {51, false, 0}, {51, true, 0}, {51, false, 0}, {51, true, 0}, {51, false, 0}}));
  EXPECT_EQ(pauses, 3);
}

TEST_F(Keystroke, CommandCIsAMarkedChord) {
  ASSERT_TRUE(keystroke::post_cmd_c());
  EXPECT_EQ(rows(kbt::posted()), (std::vector<Row>{{8, true, 0x100000}, {8, false, 0x100000}}));
}

class KeystrokeJobs : public testsupport::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    kbt::reset();
  }
  void TearDown() override {
    kbt::reset();
    AppFixture::TearDown();
  }
};

TEST_F(KeystrokeJobs, JobsRunOnTheBlockingPoolAndAnswerTheirErrors) {
  std::atomic<int> pauses{0};
  run_app([&](const fw::AppHandle& app) {
    fw::ScopedServices<keystroke::Services> counted(app, [&](keystroke::Services& s) {
      s.pause = [&](std::chrono::milliseconds) { ++pauses; };
    });
    EXPECT_TRUE(keystroke::run_undo_job(app));
    EXPECT_EQ(rows(kbt::posted()), (std::vector<Row>{{6, true, 0x100000}, {6, false, 0x100000}}));
    kbt::clear_posted();
    EXPECT_TRUE(keystroke::run_replace_job(app, 2, "ok"));
    auto evs = kbt::posted();
    ASSERT_EQ(evs.size(), 6u);
    EXPECT_EQ(evs[0].code, 51);
    EXPECT_EQ(evs[4].text, u"ok");
    kbt::clear_posted();
    // A failed backspace means nothing is typed after it.
    kbt::fail_event_at(kbt::events_created());
    EXPECT_EQ(keystroke::run_replace_job(app, 1, "no").error(), "new_keyboard_event(down) failed");
    EXPECT_TRUE(kbt::posted().empty());
    EXPECT_TRUE(keystroke::run_erase_job(app, 1));
    EXPECT_TRUE(keystroke::run_type_job(app, "z"));
    EXPECT_EQ(kbt::posted().size(), 4u);
    // The jobs pause through the app's set: 2 + 1 pairs, then 1 + 1.
    EXPECT_EQ(pauses, 5);
  });
}
