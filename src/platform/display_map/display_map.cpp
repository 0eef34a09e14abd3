#include "platform/display_map/display_map.hpp"

#include <fmt/core.h>

#include "platform/desktop.hpp"
#include "util/log.hpp"

namespace korvale::display_map {

std::vector<ActiveDisplay> active_displays() {
  auto list = platform::desktop().display_list();
  if (!list) {
    util::log_raw(fmt::format("[korvale display_map] CGGetActiveDisplayList err=CGError({})", list.error()));
    return {};
  }
  std::vector<ActiveDisplay> out;
  size_t n = std::min(list->size(), MAX_DISPLAYS);
  for (size_t i = 0; i < n; ++i) {
    const auto& s = (*list)[i];
    out.push_back({{s.frame.x, s.frame.y, s.frame.width, s.frame.height}, static_cast<uint32_t>(i + 1), s.id});
  }
  return out;
}

namespace {
const ActiveDisplay* first_containing(const std::vector<ActiveDisplay>& displays, double x, double y) {
  for (const auto& d : displays) {
    const auto& b = d.bounds;
    // Comparisons with NaN are false, so a NaN point matches nothing.
    if (b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height) return &d;
  }
  return nullptr;
}
}  // namespace

std::optional<uint32_t> ordinal_containing(double x, double y) {
  auto displays = active_displays();
  if (auto* d = first_containing(displays, x, y)) return d->ordinal;
  return std::nullopt;
}

std::optional<Bounds> display_bounds_containing(double x, double y) {
  auto displays = active_displays();
  if (auto* d = first_containing(displays, x, y)) return d->bounds;
  return std::nullopt;
}

}  // namespace korvale::display_map
