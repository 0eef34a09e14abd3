// Text preparation and chunking.
#include <gtest/gtest.h>

#include "engines/tts_engine/chunk.hpp"
#include "engines/tts_engine/preprocess.hpp"

using namespace korvale;
using tts_engine::chunk::chunk_text;
using tts_engine::preprocess::preprocess_text;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(TtsPreprocess, PreparesTextAsTheModelExpects) {
  struct Case {
    std::string text, lang, want;
  };
  const Case cases[] = {
      {"Hello world", "en", "<en>Hello world.</en>"},
      {"Wow , great !", "en", "<en>Wow, great!</en>"},
      {"a@b", "en", "<en>a at b.</en>"},
      {"mail me @ home", "en", "<en>mail me at home.</en>"},
      {"Wait\u2026", "en", "<en>Wait...</en>"},
      {"\u201Chi\u201D", "en", "<en>\"hi\"</en>"},
      {"I \u2665 you \U0001F600", "en", "<en>I you.</en>"},
      {"", "ko", "<ko></ko>"},
      {"   \t\n ", "ko", "<ko></ko>"},
      {"\uFF21\uFF22\uFF23\uFF01", "en", "<en>ABC!</en>"},
      // Flags go; the block between the dropped ranges stays, so a period follows it.
      {"go \U0001F1EB\U0001F1F7 now", "en", "<en>go now.</en>"},
      {"x \U0001F650", "en", "<en>x \U0001F650.</en>"},
      // Rewrites in order: the curly apostrophe becomes plain, then " '" joins.
      {"It \u2019s a_b [c]|d/e#f", "en", "<en>It's a b c d e f.</en>"},
      {"e.g., this, i.e., that", "en", "<en>for example, this, that is, that.</en>"},
      {"say \"\"\"yes\"\" ''no''", "fr", "<fr>say \"yes\"'no'</fr>"},  // " '" joins too
      {"\u00A9 2024 \\o/ \u2192 x \u2014 y", "de", "<de>2024 o x - y.</de>"},
      {"caf\u00E9", "es", "<es>cafe\u0301.</es>"},
      {"line one\n\tline two\u3000end", "ja", "<ja>line one line two end.</ja>"},
      {"(aside)", "en", "<en>(aside)</en>"},
      {"\u300C\u3053\u3093\u306B\u3061\u306F\u300D", "ja", "<ja>\u300C\u3053\u3093\u306B\u3061\u306F\u300D</ja>"},
  };
  for (const auto& c : cases) {
    auto got = preprocess_text(c.text, c.lang);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TtsPreprocess, RefusesLanguagesOutsideTheTable) {
  for (std::string lang : {"EN", "", "en-US", "zh", "hinglish"})
    EXPECT_EQ(preprocess_text("hi", lang), Result<std::string>(fail("invalid language: " + lang)));
  EXPECT_TRUE(preprocess_text("hi", "na"));
}

TEST(TtsChunk, CutsAtSentenceEndsWithinTheLimit) {
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"   ", 300, {""}},
      {"", 300, {""}},
      {"  short text  ", 300, {"short text"}},
      {"One. Two. Three.", 10, {"One. Two.", "Three."}},
      {"aaaa bbbb cccc", 10, {"aaaa bbbb", "cccc"}},
      // A chunk of exactly the limit is allowed; one more character moves the last sentence.
      {"Aa. Bb. Cc.", 7, {"Aa. Bb.", "Cc."}},
      {"Aa. Bb. Cc.", 6, {"Aa.", "Bb.", "Cc."}},
      // A word longer than the limit stands alone.
      {"abcdefghijkl xy", 10, {"abcdefghijkl", "xy"}},
      // "Mr." followed by a space ends a sentence; "3.14" and "a.b" never do.
      {"Hi Mr. Smith took 3.14 a.b pies!", 12, {"Hi Mr.", "Smith took", "3.14 a.b", "pies!"}},
      {"Go!\nNow? Yes.", 6, {"Go!", "Now?", "Yes."}},
      // Text after the last sentence end forms a final sentence.
      {"First one. then the rest", 12, {"First one.", "then the", "rest"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_text(c.text, c.max), c.want) << c.text << " / " << c.max;
}

TEST(TtsChunk, CountsCharactersNotBytes) {
  // 150 Japanese characters with no white space and no ASCII sentence end.
  const std::string ja = repeat("\u3042\u3044\u3046\u3048\u304A", 30);
  EXPECT_EQ(chunk_text(ja, 120), std::vector<std::string>{ja});
  // Exactly the limit in multi-byte characters is one chunk.
  const std::string e = repeat("\u00E9", 10);
  EXPECT_EQ(chunk_text(e + ". " + e + ".", 23), std::vector<std::string>{e + ". " + e + "."});
  EXPECT_EQ(chunk_text(e + ". " + e + ".", 22), (std::vector<std::string>{e + ".", e + "."}));
}
