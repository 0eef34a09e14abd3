#include "modules/library/prompts/crud.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "modules/library/prompts/derive.hpp"
#include "modules/library/prompts/folder_lock.hpp"
#include "modules/library/prompts/storage.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace korvale::prompts {

namespace fs = std::filesystem;

Json PromptSummary::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["title"] = title;
  j["preview"] = preview;
  j["updated_at"] = updated_at;
  j["created_at"] = created_at;
  j["screenshot_count"] = screenshot_count;
  return j;
}

}  // namespace korvale::prompts

namespace korvale::prompts::crud {

namespace fs = std::filesystem;

namespace {


std::uint64_t whole_seconds(std::int64_t secs) { return secs > 0 ? static_cast<std::uint64_t>(secs) : 0; }

// Creation time where the file system records one (statx STATX_BTIME); 0
// elsewhere (tmpfs, overlay).
std::uint64_t birth_time(const fs::path& path) {
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0) return 0;
  if (!(sx.stx_mask & STATX_BTIME)) return 0;
  return whole_seconds(sx.stx_btime.tv_sec);
}

// The body as UTF-8 text; empty when missing, unreadable or not UTF-8.
std::string read_body(const fs::path& md) {
  auto read = util::read_regular(md);
  if (!read) return {};
  std::string text = std::move(*read);
  if (util::lossy_utf8(text) != text) return {};
  return text;
}

std::string new_prompt_id() { return util::uuid_v4(); }

}  // namespace

Services Services::defaults() {
  Services s;
  s.copy_file = [](const fs::path& from, const fs::path& to) -> Result<void> {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    return {};
  };
  return s;
}

bool is_screenshot_name(std::string_view name) {
  if (!name.ends_with(".webp")) return false;
  std::string_view stem = name.substr(0, name.size() - 5);
  return stem.starts_with("screenshot-") && stem.find("-thumb") == std::string_view::npos &&
         stem.find("-annotated") == std::string_view::npos;
}

std::uint32_t count_screenshots(const fw::AppHandle& app, std::string_view id) {
  auto dir = storage::screenshots_dir(app, id);
  if (!dir) return 0;
  std::error_code ec;
  if (!fs::exists(*dir, ec)) return 0;
  fs::directory_iterator it(*dir, ec);
  if (ec) return 0;
  std::uint32_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_screenshot_name(util::lossy_utf8(it->path().filename().string()))) ++count;
  }
  return count;
}

bool dir_has_screenshot(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (is_screenshot_name(util::lossy_utf8(it->path().filename().string()))) return true;
  }
  return false;
}

Result<PromptSummary> summary_for(const fw::AppHandle& app, std::string_view id) {
  auto dir = storage::prompt_dir(app, id);
  if (!dir) return std::unexpected(dir.error());
  const fs::path md = *dir / storage::PROMPT_MD;
  std::string body = read_body(md);
  struct stat st{};
  if (::stat(dir->c_str(), &st) != 0) return fail(std::string("metadata: ") + std::strerror(errno));
  PromptSummary s;
  s.id = std::string(id);
  s.created_at = birth_time(*dir);
  struct stat md_st{};
  s.updated_at = ::stat(md.c_str(), &md_st) == 0 ? whole_seconds(md_st.st_mtim.tv_sec) : s.created_at;
  s.title = derive::derive_title(body);
  s.preview = derive::derive_preview(body);
  s.screenshot_count = count_screenshots(app, id);
  return s;
}

Result<std::vector<PromptSummary>> list_prompts_impl(const fw::AppHandle& app) {
  auto ids = storage::list_prompt_ids(app);
  if (!ids) return std::unexpected(ids.error());
  std::vector<PromptSummary> rows;
  rows.reserve(ids->size());
  for (const auto& id : *ids)
    if (auto s = summary_for(app, id)) rows.push_back(std::move(*s));
  std::stable_sort(rows.begin(), rows.end(),
                   [](const PromptSummary& a, const PromptSummary& b) { return a.updated_at > b.updated_at; });
  return rows;
}

Result<PromptSummary> create_prompt(const fw::AppHandle& app) {
  const std::string id = new_prompt_id();
  if (auto made = storage::create_prompt_dir(app, id); !made) return std::unexpected(made.error());
  if (auto set = storage::set_active_prompt_id(app, id); !set) return std::unexpected(set.error());
  return summary_for(app, id);
}

Result<std::string> ensure_active(const fw::AppHandle& app) {
  auto active = storage::active_prompt_id(app);
  if (!active) return std::unexpected(active.error());
  if (*active) return **active;
  auto ids = storage::list_prompt_ids(app);
  if (ids && !ids->empty()) {
    const std::string id = ids->front();
    if (auto set = storage::set_active_prompt_id(app, id); !set) return std::unexpected(set.error());
    return id;
  }
  auto made = create_prompt(app);
  if (!made) return std::unexpected(made.error());
  return made->id;
}

Result<HeldPrompt> ensure_active_held(const fw::AppHandle& app) {
  for (int attempt = 0;; ++attempt) {
    auto id = ensure_active(app);
    if (!id) return std::unexpected(id.error());
    auto dir = storage::prompt_dir(app, *id);
    if (!dir) return std::unexpected(dir.error());
    auto held = folder_lock::for_writing_prompt(*dir);
    if (held) return HeldPrompt{std::move(*id), std::move(*dir), std::move(*held)};
    // Deleted meanwhile: the delete left another prompt, or none, active. A
    // stopping application makes no prompt again.
    if (held.error() == folder_lock::STOPPING || attempt >= 3) return std::unexpected(held.error());
  }
}

Result<void> delete_prompt_impl(const fw::AppHandle& app, std::string_view id) {
  auto dir = storage::prompt_dir(app, id);
  if (!dir) return std::unexpected(dir.error());
  {
    // No writer is inside while the folder goes, and none that waited brings
    // it back (writers never recreate a prompt's folder).
    auto held = folder_lock::for_removing(*dir);
    if (!held) return std::unexpected(held.error());
    std::error_code ec;
    if (fs::exists(*dir, ec)) {
      // All or nothing: moved aside in one rename (hidden from the listing),
      // then removed; what cannot be removed of the moved folder is logged.
      const fs::path aside = storage::removal_aside(*dir);
      fs::rename(*dir, aside, ec);
      if (ec) return fail("remove_dir_all: " + ec.message());
      fs::remove_all(aside, ec);
      if (ec) util::logf("prompts", "remove {}: {}", aside.string(), ec.message());
    }
  }
  auto data = storage::app_data(app);
  if (!data) return std::unexpected(data.error());
  auto pointer = storage::read_pointer_id(*data);
  if (!pointer) return std::unexpected(pointer.error());
  if (*pointer && **pointer == id) {
    if (auto w = storage::write_active_pointer(app, std::nullopt); !w) return w;
    app.emit("prompt://active-changed", Json(nullptr));
  }
  app.emit("prompt://deleted", Json(std::string(id)));
  return {};
}

Result<void> copy_tree(const Services& services, const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(source, ec)) return {};
  fs::create_directories(target, ec);
  if (ec) return fail(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& from = it->path();
    const fs::path name = from.filename();
    const std::string text = util::lossy_utf8(name.string());
    if (text.ends_with(".partial") || (text.starts_with("tmp-capture-") && text.ends_with(".png"))) continue;
    std::error_code kind_ec;
    const bool link = fs::is_symlink(fs::symlink_status(from, kind_ec));
    const auto followed = fs::status(from, kind_ec);
    if (fs::is_directory(followed)) {
      if (link) continue;
      if (auto r = copy_tree(services, from, target / name); !r) return r;
    } else if (fs::is_regular_file(followed)) {
      if (auto r = services.copy_file(from, target / name); !r) return r;
    }
  }
  return {};
}

Result<PromptSummary> duplicate_prompt_impl(const fw::AppHandle& app, std::string_view id) {
  auto source = storage::prompt_dir(app, id);
  if (!source) return std::unexpected(source.error());
  // The source is not removed (nor cleared) while it is copied.
  auto held = folder_lock::for_writing_prompt(*source);
  if (!held) return std::unexpected(held.error());
  const std::string copy_id = new_prompt_id();
  if (auto made = storage::create_prompt_dir(app, copy_id); !made) return std::unexpected(made.error());
  auto target = storage::prompt_dir(app, copy_id);
  if (!target) return std::unexpected(target.error());
  auto copied = app.runtime()
                    .spawn_blocking([svc = services(app), src = *source, dst = *target] { return copy_tree(svc, src, dst); })
                    .join();
  held->release();
  if (!copied || !*copied) {
    std::string why = copied ? copied->error() : std::string("the copy was dropped");
    (void)delete_prompt_impl(app, copy_id);
    return fail("copy prompt: " + why);
  }
  std::error_code ec;
  fs::remove(*target / "tasks.json", ec);
  app.emit("prompt://duplicated", Json(copy_id));
  return summary_for(app, copy_id);
}

}  // namespace korvale::prompts::crud
