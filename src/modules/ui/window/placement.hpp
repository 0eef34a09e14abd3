// Placement rules that keep a window on a visible display, in the framework's
// physical pixels (window outer positions and sizes, monitors, the cursor).
//
// "Enough" overlap of a window with a work area is at least 40000 square
// pixels (200 × 200), with at least one pixel each way. All arithmetic is in
// 64 bits, so huge windows or far-off positions cannot overflow; positions
// handed to the framework are saturated to its signed 32-bit range.
//
// The operations use the framework's window and monitor queries and hold no
// lock of their own. A missing monitor is not an error: success, no move.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/result.hpp"
#include "framework/window.hpp"

namespace korvale::window::placement {

inline constexpr int64_t MIN_VISIBLE_AREA = 40000;

// The monitor under the cursor (first in list order whose full bounds hold
// it, half-open), else the primary monitor, else the first monitor of a
// fresh list; nullopt with no monitors.
std::optional<fw::Monitor> active_monitor(const fw::Window& window);

// When the window overlaps no monitor's work area enough, it is clamped into
// the active monitor's work area (a window wider or taller than the area goes
// to its left or top edge). Errors: the framework's, for reading or moving.
Result<void> ensure_window_visible(fw::Window& window);

// When the window does not overlap the active monitor's work area enough, it
// is centred in it (a window larger than the area gets a negative offset).
Result<void> ensure_window_on_active_display(fw::Window& window);

// Centres the window in the active monitor's work area, whatever its overlap.
Result<void> recenter_window_on_cursor(fw::Window& window);

// -- Pure arithmetic ----------------------------------------------------------

// The window (pos, size) overlaps the area by at least MIN_VISIBLE_AREA.
bool overlaps_enough(fw::PhysicalPosition pos, fw::PhysicalSize size, const fw::Monitor::Area& area);
// The clamped position of `ensure_window_visible`.
fw::PhysicalPosition clamped_into(fw::PhysicalPosition pos, fw::PhysicalSize size, const fw::Monitor::Area& area);
// The centred position: area origin + (area size - window size) / 2, halved
// with truncation toward zero.
fw::PhysicalPosition centred_in(fw::PhysicalSize size, const fw::Monitor::Area& area);
// The active monitor from a cursor position and monitor lists (the rule above).
std::optional<fw::Monitor> pick_active_monitor(const std::optional<fw::PhysicalPoint>& cursor,
                                               const std::optional<std::vector<fw::Monitor>>& monitors,
                                               const std::optional<fw::Monitor>& primary,
                                               const std::vector<fw::Monitor>& fresh);

}  // namespace korvale::window::placement
