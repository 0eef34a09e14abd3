#include "engines/tts_engine/preprocess.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "util/unicode.hpp"
#include "util/utf8.hpp"

namespace korvale::tts_engine::preprocess {

namespace {

// Find and replacement, applied in this order over the whole text.
constexpr std::pair<std::string_view, std::string_view> kRewrites[] = {
    {"\u2013", "-"},  {"\u2014", "-"},  {"_", " "},  {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"},
    {"\u2019", "'"},  {"`", "'"},       {"[", " "},  {"]", " "},       {"|", " "},       {"/", " "},
    {"#", " "},       {"\u2192", " "},  {"\u2190", " "}, {"\u00A9", ""}, {"\\", ""},      {"@", " at "},
    {"e.g.,", "for example, "},         {"i.e.,", "that is, "},         {" ,", ","},      {" .", "."},
    {" !", "!"},      {" ?", "?"},      {" ;", ";"}, {" :", ":"},       {" '", "'"},
};

// A text ending in one of these gets no added full stop.
constexpr char32_t kClosing[] = {U'.',      U'!',      U'?',      U';',      U':',      U',',
                                 U'\'',     U'"',      U')',      U'}',      U'\u3002', U'\u300D',
                                 U'\u300F', U'\u3011', U'\u3009', U'\u300B', U'\u203A', U'\u00BB'};

void replace_all(std::string& s, std::string_view find, std::string_view with) {
  if (s.find(find) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(find, at)) != std::string::npos; at = hit + find.size()) {
    out.append(s, at, hit - at);
    out.append(with);
  }
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

// Compatibility decomposition with canonical ordering of combining marks.
std::string nfkd(std::string_view text) {
  // utf8proc wants well-formed input: ill-formed bytes become U+FFFD first.
  std::string clean;
  if (!util::valid_utf8(text)) {
    for (char32_t c : util::unicode::decode(text)) util::unicode::append_utf8(clean, c);
    text = clean;
  }
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                        &out, static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE));
  if (n < 0) {
    std::free(out);
    return std::string(text);
  }
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return result;
}

}  // namespace

bool is_supported_language(std::string_view lang) {
  return std::find(kLanguages.begin(), kLanguages.end(), lang) != kLanguages.end();
}

bool is_dropped(char32_t c) {
  return (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) ||
         (c >= 0x2600 && c <= 0x27BF);
}

Result<std::string> preprocess_text(std::string_view text, std::string_view lang) {
  if (!is_supported_language(lang)) return fail("invalid language: " + std::string(lang));

  std::string s;
  for (char32_t c : util::unicode::decode(nfkd(text)))
    if (!is_dropped(c)) util::unicode::append_utf8(s, c);

  for (auto [find, with] : kRewrites) replace_all(s, find, with);
  while (s.find("\"\"") != std::string::npos) replace_all(s, "\"\"", "\"");
  while (s.find("''") != std::string::npos) replace_all(s, "''", "'");

  std::string joined;
  for (auto& piece : util::unicode::split_whitespace(s)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }

  if (!joined.empty()) {
    auto chars = util::unicode::decode(joined);
    if (std::find(std::begin(kClosing), std::end(kClosing), chars.back()) == std::end(kClosing)) joined += '.';
  }

  std::string out;
  out.reserve(joined.size() + 2 * lang.size() + 5);
  out.append("<").append(lang).append(">").append(joined).append("</").append(lang).append(">");
  return out;
}

}  // namespace korvale::tts_engine::preprocess
