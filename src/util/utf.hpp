// Code points and UTF-16 on top of the one UTF-8 decoder (utf8.hpp). Invalid
// input never fails: each maximal ill-formed UTF-8 part, and each lone
// surrogate, becomes U+FFFD. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvale::util {

std::u32string utf8_to_code_points(std::string_view text);
std::string code_points_to_utf8(std::u32string_view cps);
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view units);

// The number of code points of `units` (a surrogate pair counts once, a lone
// surrogate once).
size_t utf16_code_points(std::u16string_view units);

}  // namespace korvale::util
