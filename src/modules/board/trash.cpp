// The trash of the board store (declared in crud.hpp).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/process.hpp"
#include "modules/board/cloud_sync.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/locks.hpp"
#include "modules/board/scene_cache.hpp"
#include "modules/board/storage.hpp"
#include "modules/board/text.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/uuid.hpp"

namespace korvale::board::crud {

namespace fs = std::filesystem;

namespace {

// File-system information without following a final symbolic link.
bool lstat_ok(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}
bool stat_ok(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

struct DeletedAt {
  std::uint64_t deleted_at = 0;
  static constexpr std::string_view json_name = "DeletedAt";
  static constexpr auto json_fields = std::tuple{
      util::required("deleted_at", &DeletedAt::deleted_at)};
};

struct TrashRow {
  TrashedBoard row;
  std::optional<std::uint64_t> stamp;
};

Result<std::vector<TrashRow>> trash_rows(const fw::AppHandle& app) {
  auto root = storage::trash_root(app);
  if (!root) return fail(std::move(root.error()));
  if (!stat_ok(*root)) return std::vector<TrashRow>{};
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) return fail("read_dir trash: " + ec.message());
  std::vector<TrashRow> rows;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("next_entry: " + ec.message());
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec)) continue;
    std::string id = fw::process::lossy_utf8(it->path().filename().native());
    auto meta = read_trashed_meta(app, id);
    if (!meta) continue;
    TrashRow r;
    r.stamp = trashed_at(app, id);
    r.row = TrashedBoard{id, meta->title, meta->element_count, r.stamp.value_or(0)};
    rows.push_back(std::move(r));
  }
  if (ec) return fail("next_entry: " + ec.message());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TrashRow& a, const TrashRow& b) { return a.row.deleted_at > b.row.deleted_at; });
  return rows;
}

}  // namespace

Result<BoardMeta> read_trashed_meta(const fw::AppHandle& app, std::string_view id) {
  auto dir = storage::trashed_board_dir(app, id);
  if (!dir) return fail(std::move(dir.error()));
  auto text = storage::read_file(*dir / storage::META_FILE);
  if (!text) return fail("read trashed meta: " + text.error());
  if (!text::valid_utf8(*text)) return fail("read trashed meta: stream did not contain valid UTF-8");
  auto meta = storage::decode_meta(*text);
  if (!meta) return fail("parse trashed meta: " + meta.error());
  return meta;
}

std::optional<std::uint64_t> trashed_at(const fw::AppHandle& app, std::string_view id) {
  auto dir = storage::trashed_board_dir(app, id);
  if (!dir) return std::nullopt;
  auto text = storage::read_file(*dir / DELETED_AT_FILE);
  if (!text) return std::nullopt;
  auto stamp = util::read_record<DeletedAt>(*text);
  if (!stamp) return std::nullopt;
  return stamp->deleted_at;
}

Result<std::vector<TrashedBoard>> list_trash(const fw::AppHandle& app) {
  auto rows = trash_rows(app);
  if (!rows) return fail(std::move(rows.error()));
  std::vector<TrashedBoard> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back(std::move(r.row));
  return out;
}

Result<void> delete_board(const fw::AppHandle& app, std::string_view id, const Clock& clock) {
  auto live = storage::board_dir(app, id);
  if (!live) return fail(std::move(live.error()));
  {
    auto guard = locks::board_write_guard(id);
    scene_cache::forget(app, id);
    if (stat_ok(*live)) {
      auto trashed = storage::trashed_board_dir(app, id);
      if (!trashed) return fail(std::move(trashed.error()));
      std::error_code ec;
      fs::create_directories(trashed->parent_path(), ec);
      if (ec) return fail("mkdir trash: " + ec.message());
      // An earlier trashed copy of this id is set aside (under a name that is
      // no board id) and removed only once the new one is in place.
      std::optional<fs::path> aside;
      if (lstat_ok(*trashed)) {
        fs::path p = trashed->parent_path() / ("." + std::string(id) + "." + util::uuid_v4() + ".old");
        if (rename_path(*trashed, p)) aside = p;
      }
      if (auto moved = rename_path(*live, *trashed); !moved) {
        if (aside) (void)rename_path(*aside, *trashed);
        return fail("trash board: " + moved.error());
      }
      if (aside) fs::remove_all(*aside, ec);
      // A board folder that is a link moved as the link alone; the stamp
      // would land in the folder it points to, so it gets none.
      if (fs::symlink_status(*trashed, ec).type() == fs::file_type::directory) {
        Json stamp = Json::object();
        stamp["deleted_at"] = clock();
        (void)storage::write_atomic(*trashed / DELETED_AT_FILE, util::to_json_compact(stamp));
      }
    }
  }
  app.emit("board://changed", Json(std::string(id)));
  purge_expired_trash(app, clock(), id);
  sync::spawn_remove(app, std::string(id));
  return {};
}

void purge_expired_trash(const fw::AppHandle& app, std::uint64_t now, std::string_view spare) {
  auto rows = trash_rows(app);
  if (!rows) return;
  for (const auto& r : *rows) {
    if (!r.stamp || r.row.id == spare) continue;
    const std::uint64_t age = *r.stamp > now ? 0 : now - *r.stamp;
    if (age > TRASH_RETENTION_SECS) (void)purge_trashed(app, r.row.id);
  }
}

Result<void> restore_trashed(const fw::AppHandle& app, std::string_view id) {
  auto trashed = storage::trashed_board_dir(app, id);
  if (!trashed) return fail(std::move(trashed.error()));
  {
    auto guard = locks::board_write_guard(id);
    scene_cache::forget(app, id);
    if (!stat_ok(*trashed)) return fail("that board is no longer in the trash");
    auto live = storage::board_dir(app, id);
    if (!live) return fail(std::move(live.error()));
    if (stat_ok(*live)) return fail("a board with that id is already here");
    if (auto moved = rename_path(*trashed, *live); !moved) return fail("restore board: " + moved.error());
    // The stamp goes only once the board is back, so a failed move keeps it.
    // Never through a link: the file there is not ours.
    std::error_code ec;
    if (fs::symlink_status(*live, ec).type() == fs::file_type::directory) fs::remove(*live / DELETED_AT_FILE, ec);
  }
  app.emit("board://changed", Json(std::string(id)));
  sync::spawn_push(app, std::string(id));
  return {};
}

Result<void> purge_trashed(const fw::AppHandle& app, std::string_view id) {
  auto trashed = storage::trashed_board_dir(app, id);
  if (!trashed) return fail(std::move(trashed.error()));
  auto guard = locks::board_write_guard(id);
  scene_cache::forget(app, id);
  if (!lstat_ok(*trashed)) return {};
  std::error_code ec;
  fs::remove_all(*trashed, ec);
  if (ec) return fail("purge board: " + ec.message());
  return {};
}

Result<void> board_delete(const fw::AppHandle& app, std::string id) { return delete_board(app, id); }

}  // namespace korvale::board::crud
