// IPC command bodies of the cursor module: the hot zones, the pill's
// position lock and the multi-display query. The zones and the lock are
// process-wide, whichever window calls.
#include "lib/commands/bodies.hpp"
#include "modules/cursor/dock.hpp"
#include "modules/cursor/hot_zone.hpp"
#include "modules/cursor/position.hpp"

namespace korvale::cursor {

namespace {

using WindowPtr = std::shared_ptr<fw::Window>;

Result<void> cursor_set_hot_zone(WindowPtr, double x, double y, double w, double h) {
  hot_zone::HOT_ZONE.set(hot_zone::Rect{x, y, w, h});
  return {};
}
Result<void> cursor_clear_hot_zone(WindowPtr) {
  hot_zone::HOT_ZONE.set(std::nullopt);
  return {};
}
Result<void> cursor_set_hud_hot_zone(WindowPtr, double x, double y, double w, double h) {
  hot_zone::HUD_HOT_ZONE.set(hot_zone::Rect{x, y, w, h});
  return {};
}
Result<void> cursor_clear_hud_hot_zone(WindowPtr) {
  hot_zone::HUD_HOT_ZONE.set(std::nullopt);
  return {};
}
Result<void> cursor_set_position_locked(WindowPtr, bool locked) {
  position::POSITION_LOCKED.store(locked);
  return {};
}
Result<bool> cursor_get_position_locked(WindowPtr) { return position::POSITION_LOCKED.load(); }

}  // namespace

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::cursor_set_hot_zone>(&cursor_set_hot_zone);
  t.set<cmd::cursor_clear_hot_zone>(&cursor_clear_hot_zone);
  t.set<cmd::cursor_set_hud_hot_zone>(&cursor_set_hud_hot_zone);
  t.set<cmd::cursor_clear_hud_hot_zone>(&cursor_clear_hud_hot_zone);
  t.set<cmd::cursor_set_position_locked>(&cursor_set_position_locked);
  t.set<cmd::cursor_get_position_locked>(&cursor_get_position_locked);
  t.set<cmd::cursor_has_multi_display>(&dock::cursor_has_multi_display);
}

}  // namespace korvale::cursor
