#include "lib/commands/table.hpp"

#include <algorithm>

namespace korvale_lib::commands {

namespace {

// Positions into the table, ordered by (length, name): a lookup narrows to the
// names of its length and compares a few words per candidate.
constexpr bool shorter_or_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

constexpr auto make_sorted() {
  std::array<std::uint8_t, kCommandCount> order{};
  for (std::size_t i = 0; i < kCommandCount; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(),
            [](std::uint8_t a, std::uint8_t b) { return shorter_or_less(detail::kNames[a], detail::kNames[b]); });
  return order;
}

constexpr auto kSorted = make_sorted();
static_assert(kCommandCount <= 256);

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) {
  if (name.size() < 8 || name.size() > 33) return std::nullopt;
  auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name,
                             [](std::uint8_t i, std::string_view n) { return shorter_or_less(detail::kNames[i], n); });
  if (it == kSorted.end() || detail::kNames[*it] != name) return std::nullopt;
  return *it;
}

}  // namespace korvale_lib::commands
