#include <gtest/gtest.h>

#include "modules/models/language/language.hpp"
#include "util/json_read.hpp"

using namespace korvale;
using language::Lang;

TEST(Language, NameOfLooksUpExactCodesAndFallsBackToTheCode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"de", "German"},
      {"de-DE", "German"},
      {"nb-NO", "Norwegian Bokmål"},
      {"zh-CN", "Chinese (Mandarin)"},
      {"es-US", "Spanish (Latin America)"},
      {"jw", "Javanese"},
      {"ht", "Haitian Creole"},
      {"nn-NO", "Norwegian Nynorsk"},
      {"auto", "auto"},
      {"EN", "EN"},
      {"en-us", "en-us"},
      {"", ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(language::name_of(code), name) << code;
}

TEST(Language, TheTableHasEveryNameAndTheWhisperCodesInOrder) {
  const auto& data = language::data::DATA();
  EXPECT_EQ(data.names.size(), 140u);
  ASSERT_EQ(data.whisper.size(), 100u);
  for (const auto& code : data.whisper) EXPECT_TRUE(data.names.contains(code)) << code;

  auto w = language::whisper_langs();
  ASSERT_EQ(w.size(), 100u);
  EXPECT_EQ(w[0], (Lang{"en", "English"}));
  EXPECT_EQ(w[1], (Lang{"zh", "Chinese"}));
  EXPECT_EQ(w[2], (Lang{"de", "German"}));
  EXPECT_EQ(w[97], (Lang{"jw", "Javanese"}));
  EXPECT_EQ(w[98], (Lang{"su", "Sundanese"}));
  EXPECT_EQ(w[99], (Lang{"yue", "Cantonese"}));

  EXPECT_EQ(language::english_only(), (std::vector<Lang>{{"en", "English"}}));
  EXPECT_TRUE(language::langs_of(std::vector<std::string>{}).empty());
  EXPECT_EQ(language::langs_of(std::vector<std::string>{"xx", "fr"}),
            (std::vector<Lang>{{"xx", "xx"}, {"fr", "French"}}));
}

TEST(Language, DocumentReaderNeedsNamesAndWhisperAndSkipsOtherKeys) {
  auto ok = language::data::parse(R"({"parakeet_v3": ["en"], "names": {"en": "English"}, "whisper": ["en"]})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->names.at("en"), "English");
  EXPECT_FALSE(language::data::parse(R"({"names": {}})").has_value());
  EXPECT_FALSE(language::data::parse(R"({"names": {"en": 1}, "whisper": []})").has_value());
  EXPECT_FALSE(language::data::parse("{").has_value());
}

TEST(Language, LangWritesCodeFirstAndReadsObjectOrPair) {
  Lang fr{"fr", "French"};
  Json j = fr.to_json();
  EXPECT_EQ(j.dump(), R"({"code":"fr","name":"French"})");
  EXPECT_EQ(util::read_record<Lang>(j), fr);
  EXPECT_EQ(util::read_record<Lang>(R"(["fr", "French"])"), fr);
  EXPECT_EQ(util::read_record<Lang>(R"({"name": "French", "code": "fr"})"), fr);
  EXPECT_EQ(util::read_record<Lang>(R"({"code": "fr", "name": "French", "extra": 1})"), fr);
  // A list of Lang is a JSON array of entries.
  EXPECT_EQ(Json(std::vector<Lang>{fr}).dump(), R"([{"code":"fr","name":"French"}])");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"code": "fr", "code": "de", "name": "French"})", "duplicate field `code`"},
      {R"({"code": "fr"})", "missing field `name`"},
      {R"({"code": 1, "name": "French"})", "invalid type: integer `1`, expected a string"},
      {R"("fr")", "invalid type: string \"fr\", expected struct Lang"},
      {R"(["fr"])", "invalid length 1, expected struct Lang with 2 elements"},
      {R"(["fr", "French", "x"])", "trailing characters"},
  };
  for (const auto& [text, reason] : refused) {
    auto r = util::read_record<Lang>(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_NE(r.error().find(reason), std::string::npos) << text << " -> " << r.error();
  }
}
