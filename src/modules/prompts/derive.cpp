#include "modules/prompts/derive.hpp"

#include <cstdint>
#include <vector>

namespace korvale::prompts::derive {

namespace {

// Decodes the code point at `s[i]` (valid UTF-8 assumed); `len` gets its size.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> std::uint32_t {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3Fu : 0u;
  };
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if (c < 0xE0) {
    len = 2;
    return ((c & 0x1Fu) << 6) | cont(1);
  }
  if (c < 0xF0) {
    len = 3;
    return ((c & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
  }
  len = 4;
  return ((c & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

// The Unicode White_Space property.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Start of the last code point that ends at `end` (exclusive).
std::size_t prev_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string_view strip_leading(std::string_view s, std::string_view chars) {
  std::size_t i = s.find_first_not_of(chars);
  return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

// The first `max` code points of `s`, and whether anything was cut.
std::string_view take_chars(std::string_view s, std::size_t max, bool& cut) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < max) {
    std::size_t len = 1;
    decode_at(s, i, len);
    i += len;
    ++count;
  }
  cut = i < s.size();
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = prev_start(s, end);
    std::size_t len = 1;
    if (!is_white_space(decode_at(s, start, len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string derive_title(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim_unicode(strip_leading(trim_unicode(line), "#"));
    if (t.empty()) continue;
    bool cut = false;
    return std::string(take_chars(t, 80, cut));
  }
  return "Untitled";
}

std::string derive_preview(std::string_view text) {
  auto lines = split_lines(text);
  std::size_t first = 0;
  while (first < lines.size() && trim_unicode(lines[first]).empty()) ++first;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    std::string_view t = trim_unicode(lines[i]);
    t = strip_leading(t, "#");
    t = strip_leading(t, ">");
    t = strip_leading(t, "-*+");
    t = trim_unicode(t);
    if (t.empty()) continue;
    bool cut = false;
    std::string out(take_chars(t, 100, cut));
    if (cut) out += "\u2026";
    return out;
  }
  return "";
}

}  // namespace korvale::prompts::derive
