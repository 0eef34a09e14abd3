// Text helpers that several modules print or parse the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

// Debug-style quoting: the text in double quotes with `"`, `\`, tab, carriage
// return, line feed and NUL escaped (`\"`, `\\`, `\t`, `\r`, `\n`, `\0`) and
// other control characters as `\u{1b}`. `a"b\c⏎` -> `"a\"b\\c\n"`.
std::string debug_quote(std::string_view s);

// Bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD (the
// way file names are shown and compared): "a\xffb" -> "a\u{fffd}b".
std::string lossy_utf8(std::string_view bytes);

// Unicode white space (the White_Space property) over valid UTF-8 text.
bool is_unicode_space(char32_t cp);
// `s` without white space at both ends / at its end.
std::string_view trim_space(std::string_view s);
std::string_view trim_space_end(std::string_view s);
// The pieces of `s` between runs of white space, joined by single spaces:
// "  a \n\t b " -> "a b".
std::string join_words(std::string_view s);
// Number of code points, and the first `n` code points of `s`.
std::size_t count_chars(std::string_view s);
std::string_view first_chars(std::string_view s, std::size_t n);

// Strict unsigned parsing: ASCII digits only (one leading "+" allowed), no
// blanks. Reasons: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type".
Result<uint64_t> parse_u64(std::string_view s);
Result<uint32_t> parse_u32(std::string_view s);

}  // namespace korvale::util

namespace korvale::util {

// `s` without the Unicode White_Space characters at both ends (valid UTF-8
// is assumed; a broken sequence is not white space).
std::string_view trim_white_space(std::string_view s);

}  // namespace korvale::util
