#include "util/text.hpp"

#include <fmt/core.h>

#include <limits>

namespace korvale::util {

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (size_t k = 0; k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[k + 1]) <= 0x9f) {
          // C1 control characters (U+0080..U+009F) are escaped too.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[k + 1]));
          ++k;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

Result<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return fail("cannot parse integer from empty string");
  // A lone "+" is an invalid digit, not an empty string.
  if (s[0] == '+' && s.size() > 1) s.remove_prefix(1);
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (overflow) return fail("number too large to fit in target type");
  return v;
}

Result<uint32_t> parse_u32(std::string_view s) {
  auto v = parse_u64(s);
  if (!v) return std::unexpected(v.error());
  if (*v > std::numeric_limits<uint32_t>::max()) return fail("number too large to fit in target type");
  return static_cast<uint32_t>(*v);
}

}  // namespace korvale::util
