#include "modules/account/settings/commands.hpp"

#include "modules/account/settings/io.hpp"

namespace korvale::settings::commands {

Result<Json> settings_load_cmd(const fw::AppHandle& app) {
  auto doc = io::settings_load(app);
  if (!doc) return fail(std::move(doc.error()));
  return types::to_json(*doc);
}

Result<Json> settings_save_cmd(const fw::AppHandle& app, const Json& settings) {
  auto doc = types::read_settings_value(settings);
  if (!doc) return fail(std::move(doc.error()));
  return settings_save_doc(app, std::move(*doc));
}

Result<Json> settings_save_doc(const fw::AppHandle& app, KorvaleSettings settings) {
  if (auto saved = io::settings_save(app, settings); !saved) return fail(std::move(saved.error()));
  return Json(nullptr);
}

}  // namespace korvale::settings::commands
