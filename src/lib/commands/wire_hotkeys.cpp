// Wires the hot-key commands' bodies.
#include "lib/commands/bodies.hpp"
#include "shell/hotkeys/hotkeys.hpp"

namespace korvale_lib::commands {

void install_hotkeys(BodyTable& t) {
  t.set<cmd::hotkeys_pause>(&korvale::hotkeys::hotkeys_pause);
  t.set<cmd::hotkeys_resume>(&korvale::hotkeys::hotkeys_resume);
  t.set<cmd::hotkeys_rebind>(&korvale::hotkeys::hotkeys_rebind);
}

}  // namespace korvale_lib::commands
