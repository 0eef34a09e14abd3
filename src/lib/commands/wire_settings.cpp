// Wires the settings commands' bodies, and what a saved document sets off.
#include "lib/commands/bodies.hpp"
#include "lib/commands/settings_hooks.hpp"
#include "modules/board/cloud_sync.hpp"
#include "modules/dictation/key_tap/tap.hpp"
#include "modules/dictation/trackpad/click_gesture.hpp"
#include "modules/account/settings/commands.hpp"
#include "modules/account/settings/io.hpp"

namespace korvale_lib::commands {

using namespace korvale;

void install_settings(BodyTable& t) {
  t.set<cmd::settings_load>(&settings::commands::settings_load_cmd);
  t.set<cmd::settings_save>(&settings::commands::settings_save_doc);
}

void install_settings_hooks(const fw::AppHandle& app) {
  settings::io::on_saved(app, [](const fw::AppHandle& a, const settings::types::KorvaleSettings& doc) {
    gesture::macos::set_enabled(a, doc.trackpad_gesture);
  });
  settings::io::on_saved(app, [](const fw::AppHandle& a, const settings::types::KorvaleSettings& doc) {
    dictation_gesture::macos::apply_keys(a, doc.hotkeys.dictate, doc.hotkeys.dictate_hands_free);
  });
  settings::io::set_board_push_all(app, &board::sync::spawn_push_all);
}

}  // namespace korvale_lib::commands
