#include "modules/library/prompt/body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/file_lock.hpp"
#include "modules/library/prompts/folder_lock.hpp"
#include "modules/library/prompts/storage.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"

namespace korvale::prompt {

namespace fs = std::filesystem;
namespace storage = prompts::storage;

namespace {

bool file_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The body replaced whole: "mkdir: {}", "write tmp: {}", "rename: {}".
Result<void> write_body(const fs::path& md, std::string_view text) {
  return util::replace_text_document(md, text, "mkdir");
}

}  // namespace

Result<std::string> read_body(const fs::path& md) {
  return util::read_text_document(md, "prompt");
}

Result<void> append_text(const fw::AppHandle& app, std::string_view text) {
  const std::string_view piece = util::trim_space(text);
  if (piece.empty()) return {};
  auto active = storage::active_prompt_id(app);
  if (!active) return std::unexpected(active.error());
  if (!*active) return {};
  const std::string id = **active;
  auto md = storage::prompt_md_path(app, id);
  if (!md) return std::unexpected(md.error());
  // The prompt's folder is held (not removed meanwhile) and never made here:
  // a prompt deleted since it was found active is refused, not brought back.
  auto folder = prompts::folder_lock::for_writing_prompt(md->parent_path());
  if (!folder) return std::unexpected(folder.error());
  auto guard = prompts::file_lock::acquire(*md);
  auto body = read_body(*md);
  if (!body) return std::unexpected(body.error());
  if (auto w = write_body(*md, append_piece(*body, piece)); !w) return w;
  guard.release();
  app.emit("prompt://changed", Json(id));
  return {};
}

Result<std::string> prompt_load(const fw::AppHandle& app, std::optional<std::string> prompt_id) {
  std::string id;
  if (prompt_id) {
    id = std::move(*prompt_id);
  } else {
    auto active = storage::active_prompt_id(app);
    if (!active) return std::unexpected(active.error());
    if (!*active) return std::string();
    id = **active;
  }
  auto md = storage::prompt_md_path(app, id);
  if (!md) return std::unexpected(md.error());
  return read_body(*md);
}

Result<void> prompt_save(const fw::AppHandle& app, std::optional<std::string> prompt_id, std::string text) {
  std::string id;
  if (prompt_id) {
    id = std::move(*prompt_id);
  } else {
    auto ensured = prompts::crud::ensure_active(app);
    if (!ensured) return std::unexpected(ensured.error());
    id = std::move(*ensured);
  }
  auto md = storage::prompt_md_path(app, id);
  if (!md) return std::unexpected(md.error());
  // Checked while the folder is held: a prompt deleted meanwhile is refused,
  // never recreated by the save.
  auto folder = prompts::folder_lock::for_writing(md->parent_path());
  if (!folder) return std::unexpected(folder.error());
  if (!file_exists(md->parent_path())) return fail(fmt::format("prompt {} no longer exists", id));
  auto guard = prompts::file_lock::acquire(*md);
  return write_body(*md, text);
}

Result<void> prompt_clear(const fw::AppHandle& app) {
  auto active = storage::active_prompt_id(app);
  if (!active) return std::unexpected(active.error());
  if (!*active) return {};
  const std::string id = **active;
  auto md = storage::prompt_md_path(app, id);
  if (!md) return std::unexpected(md.error());
  auto shots = storage::screenshots_dir(app, id);
  if (!shots) return std::unexpected(shots.error());
  // Held alone: no import or capture is half-way into the screenshots folder
  // while it goes; one that waited makes it again.
  auto folder = prompts::folder_lock::for_removing(md->parent_path());
  if (!folder) return std::unexpected(folder.error());
  {
    auto guard = prompts::file_lock::acquire(*md);
    if (file_exists(*md)) {
      auto fd = util::open_regular(*md, O_WRONLY | O_TRUNC);
      if (!fd) return fail("clear prompt: " + util::open_error_text(fd.error()));
    }
  }
  std::error_code ec;
  if (fs::exists(*shots, ec)) {
    fs::remove_all(*shots, ec);
    if (ec) return fail("clear prompt screenshots: " + ec.message());
  }
  app.emit("prompt://cleared", Json(id));
  return {};
}

Result<CompiledPrompt> prompt_compile(const fw::AppHandle& app) {
  auto active = storage::active_prompt_id(app);
  if (!active || !*active) return CompiledPrompt{};
  auto dir = storage::prompt_dir(app, **active);
  if (!dir) return CompiledPrompt{};
  auto body = read_body(*dir / storage::PROMPT_MD);
  if (!body) return std::unexpected(body.error());
  return compile_text_with_screenshots(*body, *dir / storage::SCREENSHOTS_DIR);
}

}  // namespace korvale::prompt
