// Bodies of the IPC commands `settings_load` and `settings_save`.
//
// The dispatcher calls them from a task of the async runtime (they do
// blocking file I/O) and sends their result as the reply.
#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "lib/commands/bodies.hpp"

namespace korvale::settings::commands {

// No arguments. Reply: the loaded document (migrations applied) as a JSON
// object in the compact writer's form. Errors: "app_data_dir: {}",
// "read settings: {}".
Result<Json> settings_load_cmd(const fw::AppHandle& app);

// `settings`: the value of the command's `settings` argument, a document
// object read strictly (absent keys take their defaults; a reader error is
// the reply, and nothing is written). Reply: null. Errors: the reader's
// message, "app_data_dir: {}", "serialize: {}", "mkdir: {}", "write: {}",
// "rename: {}". Emits "settings://changed" on success.
Result<Json> settings_save_cmd(const fw::AppHandle& app, const Json& settings);

// Plugs both bodies into the dispatcher's table. The `settings` argument is
// taken either as the raw object the dispatcher hands over while the table's
// record alias is pending, or as the typed document once the alias names
// settings::types::KorvaleSettings.
void install_commands(korvale_lib::commands::BodyTable& table);

}  // namespace korvale::settings::commands
