#include "util/utf.hpp"

#include "util/utf8.hpp"

namespace korvale::util {

namespace {

bool high(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u32string utf8_to_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out += decode_utf8(s, i);
  return out;
}

std::string code_points_to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp > 0x10FFFF || high(cp) || low(cp) ? kReplacementChar : cp);
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = decode_utf8(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view u) {
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    const char32_t c = u[i];
    if (high(c) && i + 1 < u.size() && low(u[i + 1])) {
      append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, high(c) || low(c) ? kReplacementChar : c);
    }
  }
  return out;
}

size_t utf16_code_points(std::u16string_view u) {
  size_t n = 0;
  for (size_t i = 0; i < u.size(); ++i, ++n)
    if (high(u[i]) && i + 1 < u.size() && low(u[i + 1])) ++i;
  return n;
}

}  // namespace korvale::util
