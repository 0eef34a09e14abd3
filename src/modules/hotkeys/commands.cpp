// The hot-key commands' bodies.
#include "lib/commands/bodies.hpp"
#include "modules/hotkeys/hotkeys.hpp"

namespace korvale::hotkeys {

void install_commands(korvale_lib::commands::BodyTable& t) {
  using namespace korvale_lib::commands;
  t.set<cmd::hotkeys_pause>(&hotkeys_pause);
  t.set<cmd::hotkeys_resume>(&hotkeys_resume);
  t.set<cmd::hotkeys_rebind>(&hotkeys_rebind);
}

}  // namespace korvale::hotkeys
