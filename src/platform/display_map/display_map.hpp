// Display ordinals: the 1-based position of a display in the active display
// list (at most 16, main display first), and which display holds a global
// point. Points and bounds are global logical points, top-left origin.
//
// Plain functions without state: every call reads the display list afresh
// (nothing is cached) and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvale::display_map {

inline constexpr size_t MAX_DISPLAYS = 16;

struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

struct ActiveDisplay {
  Bounds bounds;
  uint32_t ordinal = 0;     // index + 1
  uint32_t display_id = 0;  // the system's display id
};

// The active displays in the system's order, at most 16. When the system
// cannot list them, one line goes to standard error and the list is empty.
std::vector<ActiveDisplay> active_displays();

// The first display whose bounds hold (x, y): left ≤ x < left + width and
// top ≤ y < top + height. A NaN coordinate lies on no display.
std::optional<uint32_t> ordinal_containing(double x, double y);
std::optional<Bounds> display_bounds_containing(double x, double y);

}  // namespace korvale::display_map
