// Command bodies of the cursor module: the hot zones and the pill's position
// lock. Both are shared by every window, whichever one calls.
#include "modules/cursor/hot_zone.hpp"
#include "modules/cursor/position.hpp"

namespace korvale::cursor {

namespace hot_zone {

Result<void> cursor_set_hot_zone(std::shared_ptr<fw::Window>, double x, double y, double w, double h) {
  HOT_ZONE.set(Rect{x, y, w, h});
  return {};
}
Result<void> cursor_clear_hot_zone(std::shared_ptr<fw::Window>) {
  HOT_ZONE.set(std::nullopt);
  return {};
}
Result<void> cursor_set_hud_hot_zone(std::shared_ptr<fw::Window>, double x, double y, double w, double h) {
  HUD_HOT_ZONE.set(Rect{x, y, w, h});
  return {};
}
Result<void> cursor_clear_hud_hot_zone(std::shared_ptr<fw::Window>) {
  HUD_HOT_ZONE.set(std::nullopt);
  return {};
}

}  // namespace hot_zone

namespace position {

Result<void> cursor_set_position_locked(std::shared_ptr<fw::Window>, bool locked) {
  POSITION_LOCKED.store(locked);
  return {};
}
Result<bool> cursor_get_position_locked(std::shared_ptr<fw::Window>) { return POSITION_LOCKED.load(); }

}  // namespace position

}  // namespace korvale::cursor
