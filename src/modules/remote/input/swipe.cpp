#include "modules/remote/input/swipe.hpp"

namespace korvale::remote::swipe {

namespace kb = platform::keyboard;

const char* motion_debug(Motion m) {
  switch (m) {
    case Motion::Horizontal: return "Horizontal";
    case Motion::Vertical: return "Vertical";
    case Motion::Pinch: return "Pinch";
  }
  return "Horizontal";
}

void DockSwipeFields::apply(kb::FieldEvent& ev) const {
  ev.set_integer(55, 30);
  ev.set_integer(110, 23);
  ev.set_integer(132, phase);
  ev.set_integer(123, static_cast<std::int64_t>(motion));
  ev.set_double(124, sign * kTinyProgress);
  ev.set_double(129, sign * kSwipeVelocity);
  ev.set_double(130, sign * kSwipeVelocity);
  ev.set_integer(kb::kFieldUserData, kb::kOwnEventMarker);
}

Result<void> discrete(Motion motion, bool positive) {
  for (std::int64_t phase : {1, 2, 4}) {
    auto ev = kb::new_empty_event();
    if (!ev) return fail("CGEvent::new failed");
    DockSwipeFields{phase, motion, positive ? 1.0 : -1.0}.apply(*ev);
    kb::post(*ev, kb::Tap::Session);
  }
  return {};
}

}  // namespace korvale::remote::swipe
