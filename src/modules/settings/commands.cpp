#include "modules/settings/commands.hpp"

#include "modules/settings/io.hpp"
#include "modules/settings/types.hpp"

namespace korvale::settings::commands {

Result<Json> settings_load_cmd(const fw::AppHandle& app) {
  auto doc = io::settings_load(app);
  if (!doc) return fail(std::move(doc.error()));
  return types::to_json(*doc);
}

Result<Json> settings_save_cmd(const fw::AppHandle& app, const Json& settings) {
  auto doc = types::read_settings_value(settings);
  if (!doc) return fail(std::move(doc.error()));
  if (auto saved = io::settings_save(app, *doc); !saved) return fail(std::move(saved.error()));
  return Json(nullptr);
}

void install_commands(korvale_lib::commands::BodyTable& table) {
  using namespace korvale_lib::commands;
  table.set<cmd::settings_load>([](const fw::AppHandle& app) { return settings_load_cmd(app); });
  table.set<cmd::settings_save>([](const fw::AppHandle& app, auto settings) -> Result<Json> {
    if constexpr (requires { settings.value; }) {
      return settings_save_cmd(app, settings.value);
    } else {
      if (auto saved = io::settings_save(app, settings); !saved) return fail(std::move(saved.error()));
      return Json(nullptr);
    }
  });
}

}  // namespace korvale::settings::commands
