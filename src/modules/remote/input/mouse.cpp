#include "modules/remote/input/mouse.hpp"

#include "platform/keyboard.hpp"

namespace korvale::remote::mouse {

namespace kb = platform::keyboard;

std::int64_t phase_value(ScrollPhase phase) {
  switch (phase) {
    case ScrollPhase::Began: return 1;
    case ScrollPhase::Changed: return 2;
    case ScrollPhase::Ended: return 4;
  }
  return 2;
}

Result<void> post(std::uint32_t type, std::uint32_t button, std::uint64_t flags, std::int64_t clicks, double x,
                  double y) {
  auto src = kb::new_source();
  if (!src) return fail("CGEventSource::new failed");
  auto ev = src->new_mouse_event(type, platform::Point{x, y}, button);
  if (!ev) return fail("new_mouse_event failed");
  if (clicks > 1) ev->click_state = clicks;
  ev->flags = flags;
  ev->user_data = kb::kOwnEventMarker;
  src->post(*ev);
  return {};
}

Result<void> scroll(std::int32_t dx, std::int32_t dy, std::uint64_t flags, ScrollPhase phase) {
  auto src = kb::new_source();
  if (!src) return fail("CGEventSource::new failed");
  auto ev = src->new_scroll_event(dy, dx);
  if (!ev) return fail("new_scroll_wheel_event failed");
  ev->continuous = true;
  ev->phase = phase_value(phase);
  ev->flags = flags;
  ev->user_data = kb::kOwnEventMarker;
  src->post(*ev);
  return {};
}

Result<void> release_all(std::atomic<std::uint8_t>& pressed, double x, double y) {
  const std::uint8_t held = pressed.exchange(0);
  struct Release {
    std::uint8_t bit;
    std::uint32_t type, button;
  };
  constexpr Release kOrder[] = {{kLeftBit, kLeftUp, kLeft}, {kRightBit, kRightUp, kRight}, {kOtherBit, kOtherUp, kOther}};
  for (const auto& r : kOrder) {
    if (!(held & r.bit)) continue;
    if (auto posted = post(r.type, r.button, 0, 1, x, y); !posted) return posted;
  }
  return {};
}

}  // namespace korvale::remote::mouse
