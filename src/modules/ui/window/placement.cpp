#include "modules/ui/window/placement.hpp"

#include <algorithm>
#include <limits>

namespace korvale::window::placement {

namespace {

int32_t saturate_i32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool overlaps_enough(fw::PhysicalPosition pos, fw::PhysicalSize size, const fw::Monitor::Area& area) {
  // 64-bit throughout: a 60,000-pixel window squared would overflow 32 bits.
  int64_t wx = pos.x, wy = pos.y, ww = size.width, wh = size.height;
  int64_t ax = area.position.x, ay = area.position.y, aw = area.size.width, ah = area.size.height;
  int64_t ow = std::min(ax + aw, wx + ww) - std::max(wx, ax);
  int64_t oh = std::min(ay + ah, wy + wh) - std::max(wy, ay);
  return ow >= 1 && oh >= 1 && ow * oh >= MIN_VISIBLE_AREA;
}

fw::PhysicalPosition clamped_into(fw::PhysicalPosition pos, fw::PhysicalSize size, const fw::Monitor::Area& area) {
  int64_t ax = area.position.x, ay = area.position.y, aw = area.size.width, ah = area.size.height;
  int64_t ww = size.width, wh = size.height;
  int64_t x = ww >= aw ? ax : std::clamp<int64_t>(pos.x, ax, ax + aw - ww);
  int64_t y = wh >= ah ? ay : std::clamp<int64_t>(pos.y, ay, ay + ah - wh);
  return {saturate_i32(x), saturate_i32(y)};
}

fw::PhysicalPosition centred_in(fw::PhysicalSize size, const fw::Monitor::Area& area) {
  // Integer division truncates toward zero, as the rule asks.
  int64_t x = int64_t(area.position.x) + (int64_t(area.size.width) - int64_t(size.width)) / 2;
  int64_t y = int64_t(area.position.y) + (int64_t(area.size.height) - int64_t(size.height)) / 2;
  return {saturate_i32(x), saturate_i32(y)};
}

std::optional<fw::Monitor> pick_active_monitor(const std::optional<fw::PhysicalPoint>& cursor,
                                               const std::optional<std::vector<fw::Monitor>>& monitors,
                                               const std::optional<fw::Monitor>& primary,
                                               const std::vector<fw::Monitor>& fresh) {
  if (cursor && monitors)
    for (const auto& m : *monitors)
      if (m.contains(cursor->x, cursor->y)) return m;
  if (primary) return primary;
  if (!fresh.empty()) return fresh.front();
  return std::nullopt;
}

std::optional<fw::Monitor> active_monitor(const fw::Window& window) {
  std::optional<fw::PhysicalPoint> cursor;
  if (auto c = window.cursor_position()) cursor = *c;
  std::optional<std::vector<fw::Monitor>> monitors;
  if (auto m = window.available_monitors()) monitors = std::move(*m);
  std::optional<fw::Monitor> primary;
  if (auto p = window.primary_monitor()) primary = *p;
  if (auto m = pick_active_monitor(cursor, monitors, primary, {})) return m;
  auto fresh = window.available_monitors();
  if (fresh && !fresh->empty()) return fresh->front();
  return std::nullopt;
}

Result<void> ensure_window_visible(fw::Window& window) {
  auto pos = window.outer_position();
  if (!pos) return fail(pos.error());
  auto size = window.outer_size();
  if (!size) return fail(size.error());
  if (auto monitors = window.available_monitors())
    for (const auto& m : *monitors)
      if (overlaps_enough(*pos, *size, m.work_area)) return {};
  auto active = active_monitor(window);
  if (!active) return {};
  return window.set_position(clamped_into(*pos, *size, active->work_area));
}

Result<void> ensure_window_on_active_display(fw::Window& window) {
  auto active = active_monitor(window);
  if (!active) return {};
  auto pos = window.outer_position();
  if (!pos) return fail(pos.error());
  auto size = window.outer_size();
  if (!size) return fail(size.error());
  if (overlaps_enough(*pos, *size, active->work_area)) return {};
  return window.set_position(centred_in(*size, active->work_area));
}

Result<void> recenter_window_on_cursor(fw::Window& window) {
  auto pos = window.outer_position();
  if (!pos) return fail(pos.error());
  auto size = window.outer_size();
  if (!size) return fail(size.error());
  auto active = active_monitor(window);
  if (!active) return {};
  return window.set_position(centred_in(*size, active->work_area));
}

}  // namespace korvale::window::placement
