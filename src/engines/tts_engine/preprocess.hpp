// Turns one chunk of text into the exact character string the speech model's
// character table is applied to: the language code checked, compatibility
// decomposition (NFKD), pictographs dropped, typographic characters and a few
// abbreviations rewritten, spacing tidied, a closing full stop added where the
// text ends without punctuation, and the whole wrapped in language tags
// ("<en>Hello world.</en>").
//
// Pure and thread-safe. Lengths elsewhere in the speech engine count Unicode
// scalar values, never bytes.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvale::tts_engine::preprocess {

// The language codes the model knows, in lookup order (exact, case-sensitive).
inline constexpr std::array<std::string_view, 32> kLanguages = {
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};

bool is_supported_language(std::string_view lang);

// Whether the character is one of the dropped pictograph ranges (emoji,
// pictographs, dingbats, regional indicators).
bool is_dropped(char32_t c);

// The prepared text; error "invalid language: {lang}" for a code outside the
// table. Invalid UTF-8 bytes are read as U+FFFD.
Result<std::string> preprocess_text(std::string_view text, std::string_view lang);

}  // namespace korvale::tts_engine::preprocess
