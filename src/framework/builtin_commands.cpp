#include "framework/builtin_commands.hpp"

#include <set>

#include <fmt/core.h>

#include "framework/builtin_args.hpp"
#include "framework/plugins/plugins.hpp"

namespace korvale::fw::builtin {

namespace {

// Permitted commands that nothing on this platform carries out.
const std::set<std::string, std::less<>>& unsupported() {
  static const std::set<std::string, std::less<>> s = {
      "menu", "image", "tray", "resources", "webview",
      // mobile and macOS-scene queries, and maximising (no maximised state here)
      "window|activity_name", "window|scene_identifier", "window|internal_toggle_maximize",
  };
  return s;
}

const Bodies& bodies() {
  static const auto m = [] {
    Bodies m;
    add_app(m);
    add_path(m);
    add_event(m);
    add_window(m);
    return m;
  }();
  return m;
}

}  // namespace

bool runs_on_worker(std::string_view plugin) {
  // The framework's plugins do file and network work: run them on a worker.
  static const std::set<std::string, std::less<>> plugin_names = {"store",   "autostart", "deep-link",
                                                                  "updater", "process",   "dialog"};
  return plugin_names.count(plugin) > 0;
}

bool dispatch(const AppHandle& app, std::string_view plugin, std::string_view name, Invocation&& inv) {
  std::string key = fmt::format("{}|{}", plugin, name);
  if (runs_on_worker(plugin)) {
    app.runtime().spawn_detached([app, p = std::string(plugin), n = std::string(name), inv = std::move(inv)] {
      auto r = plugins::handle_plugin_command(app, p, n, inv.args());
      if (!r) {
        inv.reject(fmt::format("Command {} not found", n));
      } else if (*r) {
        inv.resolve(std::move(**r));
      } else {
        inv.reject(std::move(r->error()));
      }
    });
    return true;
  }
  if (auto it = bodies().find(key); it != bodies().end()) {
    auto r = it->second(app, inv);
    if (r)
      inv.resolve(std::move(*r));
    else
      inv.reject(std::move(r.error()));
    return true;
  }
  if (unsupported().count(plugin) || unsupported().count(key)) {
    // No plugin of this program implements it: the same answer as any
    // command a plugin does not handle (the name after "|").
    inv.reject(fmt::format("Command {} not found", name));
    return true;
  }
  return false;
}

}  // namespace korvale::fw::builtin
