#include "modules/library/prompts/commands.hpp"

#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/storage.hpp"

namespace korvale::prompts::commands {

Result<Json> prompts_list(const fw::AppHandle& app) {
  auto rows = crud::list_prompts_impl(app);
  if (!rows) return std::unexpected(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) out.push_back(row.to_json());
  return out;
}

Result<Json> prompts_create(const fw::AppHandle& app) {
  auto row = crud::create_prompt(app);
  if (!row) return std::unexpected(row.error());
  return row->to_json();
}

Result<void> prompts_set_active(const fw::AppHandle& app, std::string id) {
  return storage::set_active_prompt_id(app, id);
}

Result<void> prompts_clear_active(const fw::AppHandle& app) {
  if (auto w = storage::write_active_pointer(app, std::nullopt); !w) return w;
  app.emit("prompt://active-changed", Json(nullptr));
  return {};
}

Result<Json> prompts_get_active(const fw::AppHandle& app) {
  auto id = storage::active_prompt_id(app);
  if (!id) return std::unexpected(id.error());
  return *id ? Json(**id) : Json(nullptr);
}

Result<void> prompts_delete(const fw::AppHandle& app, std::string id) { return crud::delete_prompt_impl(app, id); }

Result<Json> prompts_duplicate(const fw::AppHandle& app, std::string id) {
  auto row = crud::duplicate_prompt_impl(app, id);
  if (!row) return std::unexpected(row.error());
  return row->to_json();
}

}  // namespace korvale::prompts::commands
