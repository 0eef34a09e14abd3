// The framework's plugins, added by the program in a fixed order:
//   1. StorePlugin           key-value store            (store.hpp)
//   2. GlobalShortcutPlugin  global shortcuts           (global_shortcut.hpp)
//   3. AutostartPlugin       launch at login            (autostart.hpp)
//   4. DeepLinkPlugin        deep links                 (deep_link.hpp)
//   5. UpdaterPlugin         updater                    (updater.hpp)
//   6. ProcessPlugin         process exit and restart   (process_plugin.hpp)
//   7. DialogPlugin          native dialogs             (dialog.hpp)
//
// Built-in commands "plugin:<name>|<cmd>" reach `handle_plugin_command` after
// the permission check.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/plugins/autostart.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/dialog.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "framework/plugins/process_plugin.hpp"
#include "framework/plugins/store.hpp"
#include "framework/plugins/updater.hpp"

namespace korvale::fw::plugins {

// Runs the built-in command `cmd` of the plugin named `plugin` ("store",
// "autostart", "deep-link", "updater", "process", "dialog"): its JSON reply or
// error text; "Command {cmd} not found" for a command the plugin lacks.
// nullopt for a plugin name handled elsewhere (or unknown). Updater commands
// block on the network: call from a runtime task.
std::optional<Result<Json>> handle_plugin_command(const AppHandle& app, std::string_view plugin,
                                                  std::string_view cmd, const Json& args);

}  // namespace korvale::fw::plugins
