// IPC bodies of the tray and the tray popover.
#include "lib/commands/bodies.hpp"
#include "modules/tray/tray.hpp"
#include "modules/window/tray_popover.hpp"

namespace korvale::tray::commands {

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::tray_set_mode>(&tray::tray_set_mode);
  t.set<cmd::tray_popover_set_height>(&window::tray_popover::tray_popover_set_height);
  t.set<cmd::tray_popover_hide>(&window::tray_popover::tray_popover_hide);
}

}  // namespace korvale::tray::commands
