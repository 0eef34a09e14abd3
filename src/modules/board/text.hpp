// Small text rules shared by the board store: white-space trimming as
// Unicode defines white space, character counts and UTF-8 checks.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvale::board::text {

// `s` without leading and trailing Unicode white space (U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). `s` must be valid UTF-8.
std::string_view trim(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view s);

// The number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view s);

}  // namespace korvale::board::text
