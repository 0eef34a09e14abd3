#include "modules/board/cloud_sync.hpp"

#include <fmt/chrono.h>
#include <fmt/core.h>

#include <algorithm>
#include <ctime>

#include "modules/account/api_client/api_client.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/locks.hpp"
#include "modules/board/storage.hpp"
#include "modules/account/settings/io.hpp"
#include "util/log.hpp"
#include "util/json_fields.hpp"

namespace korvale::board::sync {

namespace {

struct UpsertOutput {
  std::string board_id;
  static constexpr std::string_view json_name = "UpsertOutput";
  static constexpr auto json_fields = std::tuple{
      util::required("board_id", &UpsertOutput::board_id)};
};

struct RemoveOutput {
  bool deleted = false;
  static constexpr std::string_view json_name = "RemoveOutput";
  static constexpr auto json_fields = std::tuple{
      util::required("deleted", &RemoveOutput::deleted)};
};

// The session's token when copies are wanted; none ends the operation.
std::optional<std::string> token_if_syncing(const fw::AppHandle& app) {
  auto settings = settings::io::settings_load(app);
  if (!settings || !settings->board_cloud_sync) return std::nullopt;
  return auth::access_token(app);
}

}  // namespace

std::string utc_timestamp(std::uint64_t unix_secs) {
  // The C library's broken-down time holds years up to 2^31 - 1 past 1900; later stamps read as
  // the last second it holds.
  constexpr std::uint64_t kLatest = 67768036191676799;
  const auto t = static_cast<std::time_t>(std::min(unix_secs, kLatest));
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(t));
}

void push(const fw::AppHandle& app, const std::string& id, std::chrono::milliseconds timeout) {
  auto token = token_if_syncing(app);
  if (!token || !storage::is_valid_board_id(id)) return;
  Result<BoardMeta> meta = fail("");
  Result<std::string> scene = fail("");
  {
    auto guard = locks::board_write_guard(id);
    meta = storage::read_meta(app, id);
    scene = crud::load_board(app, id);
  }
  if (!meta || !scene) return;
  Json input = Json::object();
  input["board_id"] = id;
  input["title"] = meta->title;
  input["scene"] = std::move(*scene);
  input["element_count"] = meta->element_count;
  input["version"] = meta->version;
  input["updated_at_device"] = utc_timestamp(meta->updated_at);
  auto r = api_client::call_with_timeout<UpsertOutput>("board.upsert", input, token, timeout);
  if (!r) util::log_raw("board sync: " + r.error().message);
}

void remove(const fw::AppHandle& app, const std::string& id, std::chrono::milliseconds timeout) {
  auto token = token_if_syncing(app);
  if (!token) return;
  Json input = Json::object();
  input["board_id"] = id;
  auto r = api_client::call_with_timeout<RemoveOutput>("board.remove", input, token, timeout);
  if (!r) util::log_raw("board sync remove: " + r.error().message);
}

void push_all(const fw::AppHandle& app) {
  auto boards = crud::list_boards(app);
  if (!boards) return;
  for (const auto& b : *boards) push(app, b.id);
}

void spawn_push(const fw::AppHandle& app, std::string id) {
  app.runtime().spawn_detached([app, id = std::move(id)] { push(app, id); });
}

void spawn_remove(const fw::AppHandle& app, std::string id) {
  app.runtime().spawn_detached([app, id = std::move(id)] { remove(app, id); });
}

void spawn_push_all(const fw::AppHandle& app) {
  app.runtime().spawn_detached([app] { push_all(app); });
}

}  // namespace korvale::board::sync
