// Compact and pretty JSON writers (layout in json_write.hpp), without recursion.
#include "util/json_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/core.h>


namespace korvale::util {

namespace {

void write_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void write_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_unsigned: out += fmt::format("{}", v.get<std::uint64_t>()); break;
    case Json::value_t::number_integer: out += fmt::format("{}", v.get<std::int64_t>()); break;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      out += std::isfinite(d) ? format_f64(d) : "null";
      break;
    }
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    default: out += "null"; break;
  }
}

std::string write(const Json& root, bool pretty, bool sorted) {
  std::string out;
  // One open container: its members in writing order (an object's in
  // insertion order, or sorted by name when asked).
  struct Frame {
    bool object;
    std::vector<std::pair<const std::string*, const Json*>> members;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto newline = [&](std::size_t depth) {
    if (!pretty) return;
    out += '\n';
    out.append(depth * 2, ' ');
  };
  // Writes a value: scalars at once, containers by pushing a frame.
  auto begin_value = [&](const Json& v) {
    if (v.is_object() || v.is_array()) {
      out += v.is_object() ? '{' : '[';
      if (v.empty()) {
        out += v.is_object() ? '}' : ']';
        return;
      }
      Frame f{v.is_object(), {}, 0};
      f.members.reserve(v.size());
      for (auto it = v.cbegin(); it != v.cend(); ++it)
        f.members.emplace_back(f.object ? &it.key() : nullptr, &it.value());
      if (f.object && sorted)
        std::stable_sort(f.members.begin(), f.members.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
      stack.push_back(std::move(f));
    } else {
      write_scalar(out, v);
    }
  };
  begin_value(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.members.size()) {
      bool object = f.object;
      stack.pop_back();
      newline(stack.size());
      out += object ? '}' : ']';
      continue;
    }
    if (f.next > 0) out += ',';
    auto [key, child] = f.members[f.next++];
    newline(stack.size());
    if (key) {
      write_string(out, *key);
      out += pretty ? ": " : ":";
    }
    begin_value(*child);  // may push and invalidate `f`
  }
  return out;
}

}  // namespace

std::string to_json_compact(const Json& value) { return write(value, false, false); }
std::string to_json_pretty(const Json& value) { return write(value, true, false); }
std::string to_json_sorted(const Json& value) { return write(value, false, true); }

Json json_f32(float value) {
  if (!std::isfinite(value)) return Json(static_cast<double>(value));
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  double d = 0.0;
  std::from_chars(buf, end, d);
  return Json(d);
}

// ---------------------------------------------------------------------------
// Float text: shortest round-trip digits

namespace {

// Splits the shortest round-trip scientific form into digits and the
// decimal exponent kk with value = 0.digits * 10^kk.
template <class F>
void shortest_digits(F v, std::string& digits, int& kk) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  std::size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  kk = exp + 1;
}

template <class F>
std::string shortest_format(F v, int max_fixed, int min_small) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(v)) out += '-';
  if (v == 0) return out + "0.0";
  std::string digits;
  int kk = 0;
  shortest_digits(std::fabs(v), digits, kk);
  int length = static_cast<int>(digits.size());
  int k = kk - length;
  if (0 <= k && kk <= max_fixed) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_fixed) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (min_small < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f64(double v) { return shortest_format(v, 16, -5); }
std::string format_f32(float v) { return shortest_format(v, 13, -6); }

}  // namespace korvale::util
