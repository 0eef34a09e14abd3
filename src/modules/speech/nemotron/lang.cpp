#include "modules/speech/nemotron/lang.hpp"

#include <array>
#include <utility>

#include "util/text.hpp"

namespace korvale::nemotron::lang {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kTags{{
    {"en", "en-US"}, {"es", "es-ES"}, {"fr", "fr-FR"}, {"de", "de-DE"}, {"it", "it-IT"}, {"pt", "pt-PT"},
    {"nl", "nl-NL"}, {"pl", "pl-PL"}, {"ru", "ru-RU"}, {"uk", "uk-UA"}, {"cs", "cs-CZ"}, {"sk", "sk-SK"},
    {"ro", "ro-RO"}, {"bg", "bg-BG"}, {"hr", "hr-HR"}, {"sl", "sl-SI"}, {"el", "el-GR"}, {"sv", "sv-SE"},
    {"da", "da-DK"}, {"fi", "fi-FI"}, {"no", "nb-NO"}, {"nb", "nb-NO"}, {"tr", "tr-TR"}, {"hu", "hu-HU"},
    {"ar", "ar-AR"}, {"fa", "fa-IR"}, {"hi", "hi-IN"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"zh", "zh-CN"},
    {"vi", "vi-VN"}, {"id", "id-ID"}, {"th", "th-TH"}, {"he", "he-IL"},
}};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string locale_for(std::string_view code) {
  const std::string_view trimmed = util::trim_space(code);
  if (trimmed.empty() || ascii_lower(trimmed) == "auto") return "auto";
  if (trimmed.find('-') != std::string_view::npos) return std::string(trimmed);
  const std::string lower = ascii_lower(trimmed);
  for (const auto& [from, tag] : kTags)
    if (from == lower) return std::string(tag);
  return "auto";
}

}  // namespace korvale::nemotron::lang
