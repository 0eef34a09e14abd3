// Screenshot marks placed into a transcript.
#include <gtest/gtest.h>

#include "dictation/dictation_fixture.hpp"
#include "modules/dictation/marks.hpp"

using namespace korvale;
namespace df = korvale::dictation::finish;
namespace ds = korvale::dictation::state;
using dictation::Word;

namespace {

struct Case {
  std::string name;
  std::string text;
  std::vector<Word> words;
  float duration = 0;
  std::vector<audio::recording::SnapMark> marks;
  std::string expected;
};

TEST(Marks, PlacedBeforeTheFirstWordNotYetBegun) {
  const std::vector<Word> three = {{"one", 0.0f, 0.4f}, {"two", 0.5f, 0.9f}, {"three", 1.0f, 1.5f}};
  const std::vector<Case> cases = {
      {"no marks keep the text byte for byte", "one  two\nthree ", three, 2, {}, "one  two\nthree "},
      {"a mark at 0.0 follows a word that began at 0.0", "one two three", three, 2, {{1, 0.0f}},
       "one @screenshot-1 two three"},
      {"a mark after every start goes last", "one two three", three, 2, {{1, 9.0f}}, "one two three @screenshot-1"},
      {"equal indices keep the noted order", "one two three", three, 2, {{5, 0.6f}, {3, 0.7f}},
       "one two @screenshot-5 @screenshot-3 three"},
      {"sorted by index, re-joined by single spaces", "one\n\ntwo   three", three, 2, {{2, 1.2f}, {1, 0.1f}},
       "one @screenshot-1 two three @screenshot-2"},
      {"no words: share of the duration", "a b c d e f g h", {}, 10, {{1, 5.0f}}, "a b c d @screenshot-1 e f g h"},
      {"no words: 0.48 rounds to 0", "a b c d e f g h", {}, 10, {{1, 0.6f}}, "@screenshot-1 a b c d e f g h"},
      {"no words, zero duration: at the end", "a b", {}, 0, {{1, 0.0f}, {2, 5.0f}}, "a b @screenshot-1 @screenshot-2"},
      {"no words: a negative time goes first", "a b", {}, 4, {{1, -3.0f}}, "@screenshot-1 a b"},
      {"Unicode white space separates words", "eins\u00a0zwei\u3000drei", {}, 3, {{7, 2.0f}},
       "eins zwei @screenshot-7 drei"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto indexed = df::snaps_to_word_index(c.marks, c.words, df::word_count(c.text), c.duration);
    EXPECT_EQ(df::splice_snaps(c.text, indexed), c.expected);
  }
}

TEST(Marks, RescaledBetweenWordCounts) {
  using S = df::IndexedSnap;
  EXPECT_EQ(df::rescale_snaps({{1, 4}}, 10, 15), (std::vector<S>{{1, 6}}));
  EXPECT_EQ(df::rescale_snaps({{1, 1}, {2, 3}}, 2, 3), (std::vector<S>{{1, 2}, {2, 3}}));  // 1.5 rounds up; capped
  EXPECT_EQ(df::rescale_snaps({{1, 7}}, 0, 3), (std::vector<S>{{1, 7}}));
  EXPECT_EQ(df::rescale_snaps({{1, 2}}, 4, 4), (std::vector<S>{{1, 2}}));
  EXPECT_EQ(df::word_count(" \t "), 0u);
}

class PendingMarks : public testsupport::AppFixture {};

TEST_F(PendingMarks, TakenOnceAndPlaced) {
  run_app([](const fw::AppHandle& app) {
    EXPECT_TRUE(audio::recording::take_snaps(app).empty());
    audio::recording::note_snap(app, 3, 0.2f);
    audio::recording::note_snap(app, 4, 0.9f);
    EXPECT_EQ(df::place_snaps(app, "one two", std::vector<Word>{{"one", 0, 0.5f}, {"two", 0.5f, 1}}, 1),
              "one @screenshot-3 two @screenshot-4");
    EXPECT_TRUE(audio::recording::take_snaps(app).empty());
    EXPECT_EQ(df::place_snaps(app, "one  two", {}, 1), "one  two");
  });
}

}  // namespace
