// The language table: English names of language codes and the languages of
// the Whisper models, from the embedded document "languages.json".
//
// The document is parsed once, on the first call of any function here (the
// first caller parses, concurrent callers wait for it), and is read-only and
// shared without locks afterwards. Lookups never fail.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/result.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::language {

// A language entry {code, name} as the catalogue, the phone protocol and the
// front end exchange it. Written as {"code": …, "name": …} (code first).
// Read from an object with both keys (each at most once; other keys skipped)
// or from a two-element array [code, name]; anything else is refused with the
// JSON reader's error.
struct Lang {
  std::string code;
  std::string name;

  bool operator==(const Lang&) const = default;

  static constexpr std::string_view json_name = "Lang";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("code", &Lang::code),
      util::required("name", &Lang::name)};
  Json to_json() const;
};

void to_json(Json& j, const Lang& lang);

// The English name of `code` (exact, case-sensitive), or `code` itself when
// the table has no entry for it.
std::string name_of(std::string_view code);

// One Lang per code, in order, each named with name_of.
std::vector<Lang> langs_of(const std::vector<std::string>& codes);
std::vector<Lang> langs_of(std::initializer_list<std::string_view> codes);

// The 100 languages of the Whisper models, in the document's order.
std::vector<Lang> whisper_langs();

// The languages of English-only models: exactly {"en", "English"}.
std::vector<Lang> english_only();

namespace data {

// The parsed document.
struct LanguageData {
  std::unordered_map<std::string, std::string> names;  // code -> English name
  std::vector<std::string> whisper;                    // Whisper codes, in order
};

// The embedded document's text.
extern const std::string_view LANGUAGES_JSON;

// Reads a document of that shape ("names" and "whisper" required, other keys
// skipped); the error is the JSON reader's.
Result<LanguageData> parse(std::string_view text);

// The table, parsed on first use. A document that does not parse is a build
// defect: the process ends with "languages.json is valid: {error}".
const LanguageData& DATA();

}  // namespace data

}  // namespace korvale::language
