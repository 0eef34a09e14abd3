// Cutting texts into translation chunks.
#include <gtest/gtest.h>

#include <numeric>

#include "media/text_chunk/text_chunk.hpp"
#include "util/text.hpp"

using korvale::text_chunk::split_for_translation;
using korvale::util::count_chars;

namespace {

std::string rep(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::size_t> sizes(const std::vector<std::string>& chunks) {
  std::vector<std::size_t> out;
  for (auto& c : chunks) out.push_back(count_chars(c));
  return out;
}

std::string joined(const std::vector<std::string>& chunks) {
  return std::accumulate(chunks.begin(), chunks.end(), std::string());
}

}  // namespace

TEST(TextChunk, CutsAtTheLargestBoundaryThatFits) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::size_t> sizes;
  };
  const std::string sentence = rep("x", 98) + ". ";  // 100 characters
  const Case cases[] = {
      {"empty", "", {0}},
      {"exactly the limit", rep("a", 1500), {1500}},
      {"one over, no separator", rep("a", 1501), {1500, 1}},
      {"four-byte script counts characters", rep("\xF0\x9F\x98\x80", 1500), {1500}},
      {"two paragraphs", rep("a", 998) + "\n\n" + rep("b", 1000), {1000, 1000}},
      {"paragraphs packed", rep("a", 700) + "\n\n" + rep("b", 600) + "\n\n" + rep("c", 800), {1304, 800}},
      {"sentences of a long paragraph", rep(sentence, 30), {1500, 1500}},
      {"a long word", rep("w", 3100), {1500, 1500, 100}},
      {"carriage-return blank lines end no paragraph", rep("a", 800) + "\r\n\r\n" + rep("b", 800), {804, 800}},
  };
  for (const auto& c : cases) {
    auto chunks = split_for_translation(c.text);
    EXPECT_EQ(sizes(chunks), c.sizes) << c.what;
    EXPECT_EQ(joined(chunks), c.text) << c.what;
  }
}

TEST(TextChunk, SentenceEndsKeepTheirTerminatorsAndSpace) {
  // Inside an over-long paragraph, "Wait... what?! Yes." is three pieces; the
  // packing then puts as many as fit in one chunk.
  const std::string filler = rep("z", 1490) + ". ";
  auto chunks = split_for_translation(filler + "Wait... what?! Yes.");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], filler + "Wait... ");
  EXPECT_EQ(chunks[1], "what?! Yes.");

  // CJK and Devanagari terminators end sentences too.
  const std::string ja = rep("\xE3\x81\x82", 700) + "\xE3\x80\x82" + rep("\xE3\x81\x84", 700) + "\xEF\xBC\x81" +
                         rep("\xE3\x81\x86", 200);
  auto parts = split_for_translation(ja);
  EXPECT_EQ(sizes(parts), (std::vector<std::size_t>{1402, 200}));
  const std::string hi = rep("\xE0\xA4\x95", 1000) + "\xE0\xA5\xA4" + rep("\xE0\xA4\x96", 1000);
  EXPECT_EQ(sizes(split_for_translation(hi)), (std::vector<std::size_t>{1001, 1000}));
}

TEST(TextChunk, JoiningGivesBackAnyInput) {
  const std::string texts[] = {
      rep("Hello world. ", 400),
      "  leading\n\n\n" + rep("a b\tc\n", 700) + "\xFF\xFE broken bytes " + rep("3.14 ", 400),
      rep("\n", 3000),
  };
  for (const auto& t : texts) {
    auto chunks = split_for_translation(t);
    EXPECT_EQ(joined(chunks), t);
    for (auto& c : chunks) EXPECT_LE(count_chars(c), 1500u);
  }
}
