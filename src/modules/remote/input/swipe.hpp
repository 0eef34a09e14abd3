// Synthetic trackpad swipes: one complete horizontal, vertical or pinch
// gesture made of three events (began, changed, ended), posted at the
// session level, each carrying the program's own marker.
#pragma once

#include <cstdint>

#include "framework/result.hpp"
#include "platform/keyboard.hpp"

namespace korvale::remote::swipe {

enum class Motion : std::int64_t { Horizontal = 1, Vertical = 2, Pinch = 3 };
// "Horizontal", "Vertical", "Pinch" (diagnostics).
const char* motion_debug(Motion m);

// The fields of one swipe event: sign is +1 in the positive direction, -1 in
// the negative one; phase 1, 2 or 4.
struct DockSwipeFields {
  std::int64_t phase = 1;
  Motion motion = Motion::Horizontal;
  double sign = 1;
  // Sets the integer fields, then the double fields, then the marker.
  void apply(platform::keyboard::FieldEvent& ev) const;
};

// The smallest positive single-precision value, as a double.
inline constexpr double kTinyProgress = 1.401298464324817e-45;
inline constexpr double kSwipeVelocity = 2000.0;

// Posts the three events without pauses. Error: "CGEvent::new failed" (the
// events already posted stay posted).
Result<void> discrete(Motion motion, bool positive);

}  // namespace korvale::remote::swipe
