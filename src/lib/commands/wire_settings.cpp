// Wires the settings commands' bodies.
#include "lib/commands/bodies.hpp"
#include "modules/settings/commands.hpp"

namespace korvale_lib::commands {

void install_settings(BodyTable& t) {
  t.set<cmd::settings_load>(&korvale::settings::commands::settings_load_cmd);
  t.set<cmd::settings_save>(&korvale::settings::commands::settings_save_doc);
}

}  // namespace korvale_lib::commands
