#include "modules/board/mcp/describe.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace korvale::board::mcp::describe {

namespace {

constexpr std::string_view kTimes = "\u00d7";

// A member of an element when it has the wanted kind; null otherwise (also
// for elements that are not objects).
const Json* member(const Json& e, const char* key) {
  if (!e.is_object()) return nullptr;
  auto it = e.find(key);
  return it == e.end() ? nullptr : &*it;
}

double number(const Json& e, const char* key) {
  const Json* m = member(e, key);
  return m && m->is_number() ? m->get<double>() : 0.0;
}

std::string text_or(const Json& e, const char* key, std::string_view fallback) {
  const Json* m = member(e, key);
  return m && m->is_string() ? m->get<std::string>() : std::string(fallback);
}

bool is_true(const Json& e, const char* key) {
  const Json* m = member(e, key);
  return m && m->is_boolean() && m->get<bool>();
}

// The bound element's id at one end of an arrow, when written as text.
std::optional<std::string> bound(const Json& arrow, const char* end) {
  const Json* b = member(arrow, end);
  if (!b || !b->is_object()) return std::nullopt;
  auto it = b->find("elementId");
  if (it == b->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// floor(y / 50) as a signed 64-bit number, saturating at its ends.
std::int64_t band(double y) {
  const double b = std::floor(y / 50.0);
  if (b >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (b < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(b);
}

}  // namespace

std::string whole(double v) {
  char buf[400];  // the largest double has 309 digits
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string connections(const std::vector<const Json*>& live) {
  std::string out;
  for (const Json* e : live) {
    if (text_or(*e, "type", "") != "arrow") continue;
    auto from = bound(*e, "startBinding");
    auto to = bound(*e, "endBinding");
    if (!from && !to) continue;
    out += fmt::format("  {} -> {} (arrow {})\n", from.value_or("loose"), to.value_or("loose"), text_or(*e, "id", "?"));
  }
  return out;
}

std::string render(const Json* elements, std::uint64_t version) {
  if (!elements || !elements->is_array()) return "This board is empty.";
  std::vector<const Json*> live;
  for (const Json& e : *elements)
    if (!is_true(e, "isDeleted")) live.push_back(&e);
  if (live.empty()) return fmt::format("This board is empty. Version {}.", version);

  std::string out = fmt::format("Board version {}, {} elements.\n", version, live.size());

  std::map<std::string, std::size_t> types;
  for (const Json* e : live) ++types[text_or(*e, "type", "element")];
  bool first = true;
  for (const auto& [type, n] : types) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{} {}{}", type, kTimes, n);
  }
  out += "\n";

  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  for (const Json* e : live) {
    const double x = number(*e, "x"), y = number(*e, "y");
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x + number(*e, "width"));
    max_y = std::max(max_y, y + number(*e, "height"));
  }
  if (!(min_x > max_x))
    out += fmt::format("Occupies ({}, {}) to ({}, {}).\n", whole(min_x), whole(min_y), whole(max_x), whole(max_y));

  std::vector<const Json*> order = live;
  std::stable_sort(order.begin(), order.end(), [](const Json* a, const Json* b) {
    const std::int64_t ba = band(number(*a, "y")), bb = band(number(*b, "y"));
    if (ba != bb) return ba < bb;
    return std::strong_order(number(*a, "x"), number(*b, "x")) < 0;
  });
  out += "\nElements, top to bottom:\n";
  for (const Json* e : order) {
    out += fmt::format("  [{}] {} at ({}, {})", text_or(*e, "id", "?"), text_or(*e, "type", "element"),
                       whole(number(*e, "x")), whole(number(*e, "y")));
    const double w = number(*e, "width"), h = number(*e, "height");
    if (w != 0 || h != 0) out += fmt::format(" size {}{}{}", whole(w), kTimes, whole(h));
    const std::string text = text_or(*e, "text", "");
    if (!text.empty()) out += " text " + util::unicode::quote_visible(text);
    if (is_true(*e, "locked")) out += " (locked)";
    out += "\n";
  }

  if (std::string lines = connections(live); !lines.empty()) out += "\nConnections:\n" + lines;

  std::map<std::string, std::vector<std::string>> groups;
  for (const Json* e : live) {
    const Json* ids = member(*e, "groupIds");
    if (!ids || !ids->is_array()) continue;
    for (const Json& g : *ids)
      if (g.is_string()) groups[g.get<std::string>()].push_back(text_or(*e, "id", "?"));
  }
  if (!groups.empty()) {
    out += "\nGroups:\n";
    for (const auto& [id, members] : groups)
      out += fmt::format("  {}: {}\n", util::first_chars(id, 8), fmt::join(members, ", "));
  }
  return out;
}

}  // namespace korvale::board::mcp::describe
