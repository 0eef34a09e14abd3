#include "util/unicode.hpp"

#include <utf8proc.h>

namespace korvale::util::unicode {

namespace {

utf8proc_category_t category(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

bool is_cased(char32_t c) {
  auto cat = category(c);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
  auto i = static_cast<utf8proc_int32_t>(c);
  return utf8proc_tolower(i) != i || utf8proc_toupper(i) != i;
}

bool is_case_ignorable(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK: return true;
    default: break;
  }
  return c == U'\'' || c == U'.' || c == U':' || c == U'\u00B7' || c == U'\u2019' || c == U'\u2018' ||
         c == U'\u2024' || c == U'\uFE13' || c == U'\uFE52' || c == U'\uFE55' || c == U'\uFF07' || c == U'\uFF0E' ||
         c == U'\uFF1A' || c == U'\u0387' || c == U'\u055F' || c == U'\u05F4' || c == U'\u2027';
}

// Final sigma: a cased letter before (skipping case-ignorables) and no cased
// letter after.
bool final_sigma(const std::u32string& s, std::size_t i) {
  bool before = false;
  for (std::size_t j = i; j-- > 0;) {
    if (is_case_ignorable(s[j])) continue;
    before = is_cased(s[j]);
    break;
  }
  if (!before) return false;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (is_case_ignorable(s[j])) continue;
    return !is_cased(s[j]);
  }
  return true;
}

}  // namespace

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) {
      out.push_back(U'\uFFFD');
      n = 1;
    } else {
      out.push_back(static_cast<char32_t>(c));
    }
    p += n;
    left -= n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string to_lower(std::string_view text) {
  std::u32string s = decode(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c == U'\u0130') {
      out += 'i';
      append_utf8(out, U'\u0307');
    } else if (c == U'\u03A3') {
      append_utf8(out, final_sigma(s, i) ? U'\u03C2' : U'\u03C3');
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphanumeric(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

namespace {

template <class Cut>
std::vector<std::string> split(std::string_view text, Cut cut, bool keep_empty) {
  std::vector<std::string> out;
  std::string cur;
  for (char32_t c : decode(text)) {
    if (cut(c)) {
      if (keep_empty || !cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      append_utf8(cur, c);
    }
  }
  if (keep_empty || !cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::vector<std::string> split_whitespace(std::string_view text) { return split(text, is_whitespace, false); }

std::vector<std::string> split_non_alphanumeric(std::string_view text) {
  return split(text, [](char32_t c) { return !is_alphanumeric(c); }, true);
}

std::string quote_visible(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : decode(text)) {
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    bool hidden = false;
    switch (category(c)) {
      case UTF8PROC_CATEGORY_CC:
      case UTF8PROC_CATEGORY_CF:
      case UTF8PROC_CATEGORY_CS:
      case UTF8PROC_CATEGORY_CO:
      case UTF8PROC_CATEGORY_CN:
      case UTF8PROC_CATEGORY_ZL:
      case UTF8PROC_CATEGORY_ZP: hidden = true; break;
      case UTF8PROC_CATEGORY_ZS: hidden = c != U' '; break;
      default: break;
    }
    if (!hidden) {
      const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
      hidden = p->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
    }
    if (hidden) {
      out += "\\u{";
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (char32_t v = c; v; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
      out += hex.empty() ? "0" : hex;
      out += "}";
    } else {
      append_utf8(out, c);
    }
  }
  out += "\"";
  return out;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace korvale::util::unicode
