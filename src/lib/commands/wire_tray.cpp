// Wires the bodies of the tray and the tray popover.
#include "lib/commands/bodies.hpp"
#include "modules/ui/tray/tray.hpp"
#include "modules/ui/window/tray_popover.hpp"

namespace korvale_lib::commands {

void install_tray(BodyTable& t) {
  t.set<cmd::tray_set_mode>(&korvale::tray::tray_set_mode);
  t.set<cmd::tray_popover_set_height>(&korvale::window::tray_popover::tray_popover_set_height);
  t.set<cmd::tray_popover_hide>(&korvale::window::tray_popover::tray_popover_hide);
}

}  // namespace korvale_lib::commands
