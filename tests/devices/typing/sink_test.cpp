// Live typing of partial transcripts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/devices/keystroke/sink.hpp"
#include "platform/keyboard_testing.hpp"
#include "util/utf.hpp"

using namespace korvale;
namespace kbt = platform::testing::keyboard;

namespace {

// What one apply sent: backspaces and the text typed.
struct Sent {
  size_t backspaces = 0;
  std::string typed;
  bool operator==(const Sent&) const = default;
};

Sent drain() {
  Sent s;
  std::u16string units;
  for (auto& e : kbt::posted()) {
    if (!e.down) continue;
    if (e.code == 51) ++s.backspaces;
    if (e.code == 0) units += e.text;
  }
  s.typed = util::utf16_to_utf8(units);
  kbt::clear_posted();
  return s;
}

class LiveTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    kbt::reset();
    svc.pause = [](std::chrono::milliseconds) {};
  }
  void TearDown() override { kbt::reset(); }
  std::atomic<uint64_t> count{0};
  keystroke::Services svc;
};

struct Step {
  std::string partial;
  Sent sent;
  uint64_t count;
};

}  // namespace

TEST_F(LiveTyping, EachPartialBecomesTheSmallestEdit) {
  const std::vector<std::vector<Step>> cases = {
      {{"hello", {0, "hello"}, 5}, {"hello wor", {0, " wor"}, 9}, {"hello world", {0, "ld"}, 11}},
      {{"hello world", {0, "hello world"}, 11}, {"hello, world", {6, ", world"}, 12}},
      {{"hello world", {0, "hello world"}, 11}, {"hello world", {0, ""}, 11}},
      {{"hello world", {0, "hello world"}, 11}, {"hello", {6, ""}, 5}},
      {{"hi", {0, "hi"}, 2}, {"", {2, ""}, 0}},
      {{"caf\xC3\xA9", {0, "caf\xC3\xA9"}, 4}, {"cafe", {1, "e"}, 4}},
      {{"ok \xF0\x9F\x98\x80", {0, "ok \xF0\x9F\x98\x80"}, 4}, {"ok !", {1, "!"}, 4}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    count = 99;
    keystroke::KeystrokeSink sink(count, svc);
    for (const auto& step : cases[c]) {
      sink.apply(step.partial);
      EXPECT_EQ(drain(), step.sent) << "case " << c << " partial '" << step.partial << "'";
      EXPECT_EQ(count.load(), step.count) << "case " << c << " partial '" << step.partial << "'";
    }
  }
}

TEST_F(LiveTyping, AnIdenticalFirstPartialLeavesTheCounterAlone) {
  count = 7;
  keystroke::KeystrokeSink sink(count, svc);
  sink.apply("");
  EXPECT_EQ(count.load(), 7u);
  EXPECT_TRUE(kbt::posted().empty());
}

TEST_F(LiveTyping, AFailedTypingCountsOnlyWhatWasPostedAndStops) {
  keystroke::KeystrokeSink sink(count, svc);
  kbt::fail_event_at(3);  // the second chunk's key-up
  sink.apply(std::string(40, 'a'));
  EXPECT_EQ(count.load(), 16u);
  EXPECT_EQ(sink.typed(), std::string(16, 'a'));
  EXPECT_TRUE(sink.stopped());
  kbt::clear_posted();
  sink.apply(std::string(41, 'a'));
  EXPECT_TRUE(kbt::posted().empty());
  EXPECT_EQ(count.load(), 16u);
}

TEST_F(LiveTyping, AFailedBackspaceCountsTheCharactersLeft) {
  keystroke::KeystrokeSink sink(count, svc);
  sink.apply("hello world");
  ASSERT_EQ(count.load(), 11u);
  kbt::fail_event_at(kbt::events_created() + 4);  // the third backspace's key-down
  sink.apply("hello");
  EXPECT_EQ(count.load(), 9u);
  EXPECT_EQ(sink.typed(), "hello wor");
}

TEST_F(LiveTyping, ASurrogatePairCutByAFailureDoesNotCount) {
  keystroke::KeystrokeSink sink(count, svc);
  kbt::fail_event_at(2);  // the second chunk's key-down: only units 1..16 arrive
  sink.apply(std::string(15, 'a') + "\xF0\x9F\x98\x80" + "b");
  EXPECT_EQ(count.load(), 15u);
  EXPECT_EQ(sink.typed(), std::string(15, 'a'));
}

TEST_F(LiveTyping, NoSourceMeansNothingTypedAndNothingCounted) {
  keystroke::KeystrokeSink sink(count, svc);
  kbt::fail_sources(1);
  sink.apply("hello");
  EXPECT_EQ(count.load(), 0u);
  EXPECT_TRUE(sink.stopped());
}
