// Bodies of the IPC commands `settings_load` and `settings_save`.
//
// The dispatcher calls them from a task of the async runtime (they do
// blocking file I/O) and sends their result as the reply.
#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/account/settings/types.hpp"

namespace korvale::settings::commands {

// No arguments. Reply: the loaded document (migrations applied) as a JSON
// object in the compact writer's form. Errors: "app_data_dir: {}",
// "read settings: {}".
Result<Json> settings_load_cmd(const fw::AppHandle& app);

// `settings`: the value of the command's `settings` argument, a document
// object read strictly (absent keys take their defaults; a reader error is
// the reply, and nothing is written). Reply: null. Errors: the reader's
// message and those of settings_save_doc.
Result<Json> settings_save_cmd(const fw::AppHandle& app, const Json& settings);

// Saves an already-read document. Reply: null. Errors: "app_data_dir: {}",
// "serialize: {}", "mkdir: {}", "write: {}", "rename: {}". Emits
// "settings://changed" on success.
Result<Json> settings_save_doc(const fw::AppHandle& app, KorvaleSettings settings);

}  // namespace korvale::settings::commands
