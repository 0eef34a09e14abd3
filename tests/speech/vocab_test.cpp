// The streaming model's vocabulary and language prompt tags.
#include <gtest/gtest.h>

#include "modules/speech/nemotron/lang.hpp"
#include "engines/speechpack/vocab.hpp"
#include "speech_bundles.hpp"

using namespace korvale;
using speechpack::nemotron::SentencePieceVocab;

namespace {

using testsupport::sentencepiece::field;
using testsupport::sentencepiece::piece;

std::string model(const std::vector<std::string>& texts) { return testsupport::sentencepiece_model(texts); }
std::string error_of(std::string_view bytes) {
  auto v = SentencePieceVocab::parse_sentencepiece_model(bytes);
  return v ? "" : v.error().display();
}

}  // namespace

TEST(Vocabulary, ParsesPiecesAndDecodes) {
  auto v = SentencePieceVocab::parse_sentencepiece_model(model({"\u2581Hello", "\u2581world", ","}));
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->size(), 3u);
  const std::vector<std::int64_t> ids = {0, 1, 2, 3, -1};  // 3 is the blank
  EXPECT_EQ(v->decode(ids), "Hello world,");
  const std::vector<std::int64_t> spaced = {1, 0};
  EXPECT_EQ(v->decode(spaced), "world Hello");
  // Trailing white space stays; the last text field of an entry counts; an
  // entry without text is the empty piece; bad UTF-8 becomes U+FFFD.
  auto w = SentencePieceVocab::parse_sentencepiece_model(
      piece("a\u2581") + field(1, field(1, "x") + field(1, "y")) + field(1, "\x18\x01") + piece("\xFF"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->pieces(), (std::vector<std::string>{"a\u2581", "y", "", "\uFFFD"}));
  const std::vector<std::int64_t> first = {0};
  EXPECT_EQ(w->decode(first), "a ");
}

TEST(Vocabulary, FindsLanguageTags) {
  auto v = SentencePieceVocab::parse_sentencepiece_model(
      model({"<de>", "<en-US>", "<EN>", "<deu>", "<d1>", "<en-us>", "x", "<fr>"}));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->lang_tag_ids(), (std::vector<std::int64_t>{0, 1, 7}));
}

TEST(Vocabulary, BrokenFiles) {
  EXPECT_EQ(error_of(field(2, "only settings")), "Tokenizer error: No tokens found in model");
  EXPECT_EQ(error_of(""), "Tokenizer error: No tokens found in model");
  // A truncated varint at the end fails though pieces were read.
  EXPECT_EQ(error_of(model({"a", "b"}) + "\x80"), "Tokenizer error: Invalid varint");
  EXPECT_EQ(error_of(model({"a"}) + "\x0A"), "Tokenizer error: Invalid varint");
  EXPECT_EQ(error_of(piece("a") + std::string(11, '\xFF')), "Tokenizer error: Invalid varint");
  // A broken varint inside the third entry drops only that entry.
  auto v = SentencePieceVocab::parse_sentencepiece_model(piece("a") + piece("b") + field(1, "\x0A\xFF") + piece("d"));
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->pieces(), (std::vector<std::string>{"a", "b", "d"}));
  // An unknown wire type stops reading, keeping what was read.
  auto stop = SentencePieceVocab::parse_sentencepiece_model(piece("a") + "\x0B" + piece("b"));
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->size(), 1u);
  // A length past the end is a file cut short: a read failure, not a shorter
  // vocabulary.
  EXPECT_EQ(error_of(piece("a") + "\x0A\x20xy"),
            "Tokenizer error: Failed to read tokenizer.model: field 1 at byte 12 runs past the end of the file (16 bytes)");
}

TEST(NemotronLang, LocaleFor) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" DE ", "de-DE"}, {"no", "nb-NO"}, {"nb", "nb-NO"}, {"pt-BR", "pt-BR"}, {"AUTO", "auto"}, {"", "auto"},
      {"xx", "auto"},    {"deu", "auto"}, {"en", "en-US"}, {"he", "he-IL"},    {"\tja\n", "ja-JP"}, {"Zh", "zh-CN"},
  };
  for (const auto& [code, tag] : cases) EXPECT_EQ(nemotron::lang::locale_for(code), tag) << code;
}
