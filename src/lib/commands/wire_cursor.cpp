// Wires the cursor module's bodies: the hot zones, the pill's position lock
// and the multi-display query.
#include "lib/commands/bodies.hpp"
#include "modules/ui/cursor/dock.hpp"
#include "modules/ui/cursor/hot_zone.hpp"
#include "modules/ui/cursor/position.hpp"

namespace korvale_lib::commands {

void install_cursor(BodyTable& t) {
  namespace cursor = korvale::cursor;
  t.set<cmd::cursor_set_hot_zone>(&cursor::hot_zone::cursor_set_hot_zone);
  t.set<cmd::cursor_clear_hot_zone>(&cursor::hot_zone::cursor_clear_hot_zone);
  t.set<cmd::cursor_set_hud_hot_zone>(&cursor::hot_zone::cursor_set_hud_hot_zone);
  t.set<cmd::cursor_clear_hud_hot_zone>(&cursor::hot_zone::cursor_clear_hud_hot_zone);
  t.set<cmd::cursor_set_position_locked>(&cursor::position::cursor_set_position_locked);
  t.set<cmd::cursor_get_position_locked>(&cursor::position::cursor_get_position_locked);
  t.set<cmd::cursor_has_multi_display>(&cursor::dock::cursor_has_multi_display);
}

}  // namespace korvale_lib::commands
