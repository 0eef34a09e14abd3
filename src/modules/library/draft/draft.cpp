#include "modules/library/draft/draft.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"

namespace korvale::draft {

namespace fs = std::filesystem;

namespace {

// The text replaced whole: "mkdir draft: {}", "write tmp: {}", "rename: {}".
Result<void> write_text(const fs::path& md, std::string_view text) {
  return util::replace_text_document(md, text, "mkdir draft");
}

}  // namespace

Json DraftSnapshot::to_json() const {
  Json j = Json::object();
  j["text"] = text;
  j["screenshots"] = Json::array();
  for (const auto& s : screenshots) j["screenshots"].push_back(s.to_json());
  return j;
}

Result<std::string> read_text(const fs::path& md) {
  return util::read_text_document(md, "draft");
}

Result<prompts::folder_lock::Guard> hold_for_removing(const fw::AppHandle& app) {
  auto md = md_path(app);
  if (!md) return std::unexpected(md.error());
  return prompts::folder_lock::for_removing(md->parent_path());
}

Result<void> append_text(const fw::AppHandle& app, std::string_view text) {
  if (util::trim_space(text).empty()) return {};
  auto md = md_path(app);
  if (!md) return std::unexpected(md.error());
  auto folder = prompts::folder_lock::for_writing(md->parent_path());
  if (!folder) return std::unexpected(folder.error());
  return append_text_held(app, text);
}

Result<void> append_text_held(const fw::AppHandle& app, std::string_view text) {
  const std::string_view piece = util::trim_space(text);
  if (piece.empty()) return {};
  auto md = md_path(app);
  if (!md) return std::unexpected(md.error());
  auto guard = prompts::file_lock::acquire(*md);
  std::error_code ec;
  fs::create_directories(md->parent_path(), ec);
  if (ec) return fail("mkdir draft: " + ec.message());
  auto old = read_text(*md);
  if (!old) return std::unexpected(old.error());
  std::string next = prompt::append_piece(*old, piece);
  if (auto w = write_text(*md, next); !w) return w;
  // Sent before the next writer may start, so events follow the writes' order
  // and the last one always carries the text on disk.
  app.emit("draft://text-changed", Json(std::move(next)));
  return {};
}

Result<void> clear_locked(const fw::AppHandle& app) {
  auto root = prompts::storage::content_root(app);
  if (!root) return std::unexpected(root.error());
  const fs::path folder = *root / prompts::storage::DRAFT_DIR;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) {
    // All or nothing: the folder is first moved aside in one rename (a
    // failure leaves the draft as it was), then removed. What cannot be
    // removed of the moved folder is only logged: the draft is gone.
    const fs::path aside = prompts::storage::removal_aside(folder);
    fs::rename(folder, aside, ec);
    if (ec) return fail("remove draft: " + ec.message());
    fs::remove_all(aside, ec);
    if (ec) util::logf("draft", "remove {}: {}", aside.string(), ec.message());
  }
  app.emit("draft://cleared", Json(nullptr));
  app.emit("draft://text-changed", Json(""));
  return {};
}

Result<void> clear_impl(const fw::AppHandle& app) {
  auto guard = hold_for_removing(app);
  if (!guard) return std::unexpected(guard.error());
  return clear_locked(app);
}

Result<DraftSnapshot> draft_load(const fw::AppHandle& app) {
  auto md = md_path(app);
  if (!md) return std::unexpected(md.error());
  DraftSnapshot snap;
  auto text = read_text(*md);
  if (!text) return std::unexpected(text.error());
  snap.text = std::move(*text);
  auto dir = screenshots_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto items = screenshot::store::list_in(app, *dir);
  if (!items) return std::unexpected(items.error());
  snap.screenshots = std::move(*items);
  return snap;
}

Result<void> draft_save(const fw::AppHandle& app, std::string text) {
  auto md = md_path(app);
  if (!md) return std::unexpected(md.error());
  auto folder = prompts::folder_lock::for_writing(md->parent_path());
  if (!folder) return std::unexpected(folder.error());
  auto guard = prompts::file_lock::acquire(*md);
  if (auto w = write_text(*md, text); !w) return w;
  app.emit("draft://text-changed", Json(std::move(text)));
  return {};
}

Result<void> draft_clear(const fw::AppHandle& app) { return clear_impl(app); }

Result<prompt::CompiledPrompt> draft_compile(const fw::AppHandle& app) {
  auto dir = screenshots_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto md = md_path(app);
  if (!md) return std::unexpected(md.error());
  auto text = read_text(*md);
  if (!text) return std::unexpected(text.error());
  return prompt::compile_text_with_screenshots(*text, *dir);
}

Result<void> draft_delete_screenshot(const fw::AppHandle& app, std::uint32_t id) {
  auto dir = screenshots_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto folder = prompts::folder_lock::for_writing(dir->parent_path());
  if (!folder) return std::unexpected(folder.error());
  const std::string n = std::to_string(id);
  for (const std::string& name : {"screenshot-" + n + ".webp", "screenshot-" + n + "-annotated.webp",
                                  "screenshot-" + n + "-thumb.webp"}) {
    const fs::path p = *dir / name;
    // unlink removes a file (a link as a link) and refuses a folder.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("remove {}: {}", util::debug_quote(p.string()), std::strerror(errno)));
  }
  ::unlink((*dir / ("screenshot-" + n + "-annotations.json")).c_str());  // a failure here is ignored
  app.emit("draft://screenshot-removed", Json(id));
  return {};
}

}  // namespace korvale::draft
