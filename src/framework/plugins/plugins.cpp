#include "framework/plugins/plugins.hpp"

namespace korvale::fw::plugins {

std::optional<Result<Json>> handle_plugin_command(const AppHandle& app, std::string_view plugin,
                                                  std::string_view cmd, const Json& args) {
  if (plugin == "store") return store::handle_command(app, cmd, args);
  if (plugin == "autostart") return autostart::handle_command(app, cmd, args);
  if (plugin == "deep-link") return deep_link::handle_command(app, cmd, args);
  if (plugin == "updater") return updater::handle_command(app, cmd, args);
  if (plugin == "process") return process_plugin::handle_command(app, cmd, args);
  if (plugin == "dialog") return dialog::handle_command(app, cmd, args);
  return std::nullopt;
}

}  // namespace korvale::fw::plugins
