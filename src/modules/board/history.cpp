#include "modules/board/history.hpp"

#include <filesystem>
#include <system_error>

#include "modules/board/crud.hpp"
#include "modules/board/storage.hpp"

namespace korvale::board::history {

namespace fs = std::filesystem;

Result<Json> board_history_list(const fw::AppHandle& app, std::string id) {
  auto entries = storage::list_history(app, id);
  if (!entries) return fail(std::move(entries.error()));
  Json out = Json::array();
  for (const auto& e : *entries) out.push_back(e.to_json());
  return out;
}

Result<void> board_history_save(const fw::AppHandle& app, std::string id, std::string name) {
  auto scene = crud::load_board(app, id);
  if (!scene) return fail(std::move(scene.error()));
  auto path = storage::snapshot_path(app, id, name);
  if (!path) return fail(std::move(path.error()));
  // Only inside the existing board folder: never recreates a removed board.
  std::error_code ec;
  fs::create_directory(path->parent_path(), ec);
  if (ec) return fail("mkdir history: " + ec.message());
  return storage::write_atomic(*path, *scene);
}

Result<std::string> board_history_scene(const fw::AppHandle& app, std::string id, std::string name,
                                        HistoryKind kind) {
  return storage::read_history_scene(app, id, name, kind);
}

Result<Json> board_trash_list(const fw::AppHandle& app) {
  auto rows = crud::list_trash(app);
  if (!rows) return fail(std::move(rows.error()));
  Json out = Json::array();
  for (const auto& r : *rows) out.push_back(r.to_json());
  return out;
}

Result<void> board_trash_restore(const fw::AppHandle& app, std::string id) { return crud::restore_trashed(app, id); }

Result<void> board_trash_purge(const fw::AppHandle& app, std::string id) { return crud::purge_trashed(app, id); }

}  // namespace korvale::board::history
