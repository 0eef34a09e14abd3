// The phone's pointer on this machine: synthetic mouse and scroll events,
// and the set of mouse buttons the phone holds down.
//
// Every event is posted at the HID level with the program's own marker (see
// platform/keyboard.hpp), from an event source of its own: nothing is cached
// between calls. Errors: "CGEventSource::new failed" (no event source),
// "new_mouse_event failed", "new_scroll_wheel_event failed".
//
// Thread-safe: the held set changes only by atomic read-modify-write.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "framework/result.hpp"
#include "util/json_read.hpp"

namespace korvale::remote::mouse {

// Mouse event types.
inline constexpr std::uint32_t kLeftDown = 1, kLeftUp = 2, kRightDown = 3, kRightUp = 4, kMoved = 5,
                               kLeftDragged = 6, kRightDragged = 7, kOtherDown = 25, kOtherUp = 26,
                               kOtherDragged = 27;

// Button indices, and their bits in the held set (input::State::PRESSED).
inline constexpr std::uint32_t kLeft = 0, kRight = 1, kOther = 2;
inline constexpr std::uint8_t kLeftBit = 1, kRightBit = 2, kOtherBit = 4;

// The scroll phase of a scroll message; the event's phase field takes 1, 2, 4.
enum class ScrollPhase { Began, Changed, Ended };
constexpr auto json_enum_names(ScrollPhase) {
  using E = util::EnumName<ScrollPhase>;
  return std::array{E{ScrollPhase::Began, "began"}, E{ScrollPhase::Changed, "changed"},
                    E{ScrollPhase::Ended, "ended"}};
}
std::int64_t phase_value(ScrollPhase phase);

// Posts one mouse event of `type` at the global point (x, y) with `button`,
// `flags` and, when `clicks` is above 1, that click state.
Result<void> post(std::uint32_t type, std::uint32_t button, std::uint64_t flags, std::int64_t clicks, double x,
                  double y);

// Posts one continuous scroll event in pixels at the pointer: wheel 1 is `dy`,
// wheel 2 is `dx`.
Result<void> scroll(std::int32_t dx, std::int32_t dy, std::uint64_t flags, ScrollPhase phase);

// Empties the held set `pressed` (bit 0 left, bit 1 right, bit 2 other) in
// one step and posts the up event of every button that was held, in the
// order left, right, other, at (x, y) without flags. The first error ends it.
Result<void> release_all(std::atomic<std::uint8_t>& pressed, double x, double y);

}  // namespace korvale::remote::mouse
