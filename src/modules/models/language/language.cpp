#include "modules/models/language/language.hpp"


#include "framework/app.hpp"

namespace korvale::language {

Json Lang::to_json() const { return util::write_fields(*this); }

void to_json(Json& j, const Lang& lang) { j = lang.to_json(); }

namespace data {

Result<LanguageData> parse(std::string_view text) {
  auto doc = util::parse_json_text(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(util::ValueRef(*doc).invalid_type("struct LanguageData"));
  const auto names = doc->find("names");
  if (names == doc->end()) return fail("missing field `names`");
  const auto whisper = doc->find("whisper");
  if (whisper == doc->end()) return fail("missing field `whisper`");

  LanguageData out;
  if (!names->is_object()) return fail(util::ValueRef(*names).invalid_type("a map"));
  for (auto it = names->begin(); it != names->end(); ++it) {
    if (!it.value().is_string()) return fail(util::ValueRef(it.value()).invalid_type("a string"));
    out.names.insert_or_assign(it.key(), it.value().get<std::string>());
  }
  std::vector<std::string> codes;
  if (auto s = util::read_value(util::ValueRef(*whisper), codes); !s) return fail(s.error());
  out.whisper = std::move(codes);
  return out;
}

const LanguageData& DATA() {
  // Made exactly once (other threads wait for it) and never destroyed: an
  // immutable constant that stays readable from any thread until the process
  // is gone, also while static destructors run at exit.
  static const LanguageData* const table = [] {
    auto parsed = parse(LANGUAGES_JSON);
    if (!parsed) fw::panic("languages.json is valid: " + parsed.error());
    return new LanguageData(std::move(*parsed));
  }();
  return *table;
}

}  // namespace data

std::string name_of(std::string_view code) {
  const auto& names = data::DATA().names;
  auto it = names.find(std::string(code));
  return it != names.end() ? it->second : std::string(code);
}

std::vector<Lang> langs_of(const std::vector<std::string>& codes) {
  std::vector<Lang> out;
  out.reserve(codes.size());
  for (const auto& c : codes) out.push_back(Lang{c, name_of(c)});
  return out;
}

std::vector<Lang> langs_of(std::initializer_list<std::string_view> codes) {
  std::vector<Lang> out;
  out.reserve(codes.size());
  for (auto c : codes) out.push_back(Lang{std::string(c), name_of(c)});
  return out;
}

std::vector<Lang> whisper_langs() { return langs_of(data::DATA().whisper); }

std::vector<Lang> english_only() { return langs_of({"en"}); }

}  // namespace korvale::language
