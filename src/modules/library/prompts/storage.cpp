#include "modules/library/prompts/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "util/regular_file.hpp"
#include "util/atomic_file.hpp"
#include "util/ids.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace korvale::prompts::storage {

namespace fs = std::filesystem;

namespace {

// Pointer writes share one ".partial" sibling: never let two interleave.
std::mutex& pointer_write_mutex() {
  static std::mutex m;
  return m;
}

// atomic_write names its failed step ("write: ", "sync: ", "rename: ");
// the pointer's texts are "write pointer: {}" and "rename pointer: {}".
std::string pointer_write_error(const std::string& err) {
  auto colon = err.find(": ");
  std::string reason = colon == std::string::npos ? err : err.substr(colon + 2);
  if (err.starts_with("rename: ")) return "rename pointer: " + reason;
  return "write pointer: " + reason;
}

}  // namespace

Result<std::string> encode_active_pointer(const ActivePointer& pointer) {
  try {
    Json j = Json::object();
    j["id"] = pointer.id;
    return j.dump();
  } catch (const std::exception& e) {
    return fail(std::string("encode pointer: ") + e.what());
  }
}

Result<fs::path> app_data(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("app_data_dir: " + dir.error());
  return *dir;
}

fs::path content_root(const fs::path& documents_dir) { return documents_dir / "korvale"; }

Result<fs::path> content_root(const fw::AppHandle& app) {
  auto docs = app.document_dir();
  if (!docs) return fail("document_dir: " + docs.error());
  return content_root(*docs);
}

Result<fs::path> prompt_dir(const fs::path& root, std::string_view id) {
  return util::join_id(root / PROMPTS_DIR, id);
}

Result<fs::path> prompt_dir(const fw::AppHandle& app, std::string_view id) {
  auto root = content_root(app);
  if (!root) return std::unexpected(root.error());
  return prompt_dir(*root, id);
}

Result<std::optional<std::string>> read_pointer_id(const fs::path& app_data_dir) {
  const fs::path file = app_data_dir / ACTIVE_POINTER_FILE;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<std::string>{};
  auto read = util::read_regular(file);
  if (!read) return fail("read active pointer: " + util::open_error_text(read.error()));
  std::string text = std::move(*read);
  auto pointer = util::read_record<ActivePointer>(std::string_view(text));
  if (!pointer) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(pointer->id));
}

Result<std::optional<std::string>> active_prompt_id(const fs::path& app_data_dir, const fs::path& root) {
  auto id = read_pointer_id(app_data_dir);
  if (!id || !*id) return id;
  auto dir = prompt_dir(root, **id);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  if (!fs::exists(*dir, ec)) return std::optional<std::string>{};
  return id;
}

Result<std::optional<std::string>> active_prompt_id(const fw::AppHandle& app) {
  auto data = app_data(app);
  if (!data) return std::unexpected(data.error());
  auto root = content_root(app);
  if (!root) return std::unexpected(root.error());
  return active_prompt_id(*data, *root);
}

Result<std::string> required_active_prompt_id(const fw::AppHandle& app) {
  auto active = active_prompt_id(app);
  if (!active) return fail(active.error());
  if (!*active) return fail("no active prompt");
  return **active;
}

Result<void> write_active_pointer(const fs::path& app_data_dir, const std::optional<std::string>& id) {
  const fs::path file = app_data_dir / ACTIVE_POINTER_FILE;
  std::error_code ec;
  fs::create_directories(app_data_dir, ec);
  if (ec) return fail("mkdir: " + ec.message());
  if (!id) {
    std::lock_guard lock(pointer_write_mutex());
    if (!fs::exists(file, ec)) return {};
    if (::unlink(file.c_str()) != 0) return fail(std::string("remove pointer: ") + std::strerror(errno));
    return {};
  }
  if (auto ok = util::validate_id(*id); !ok) return std::unexpected(ok.error());
  auto bytes = encode_active_pointer(ActivePointer{*id});
  if (!bytes) return std::unexpected(bytes.error());
  std::lock_guard lock(pointer_write_mutex());
  if (auto w = util::atomic_write(file, *bytes); !w) return fail(pointer_write_error(w.error()));
  return {};
}

Result<void> write_active_pointer(const fw::AppHandle& app, const std::optional<std::string>& id) {
  auto data = app_data(app);
  if (!data) return std::unexpected(data.error());
  return write_active_pointer(*data, id);
}

Result<fs::path> prompt_md_path(const fw::AppHandle& app, std::string_view id) {
  auto dir = prompt_dir(app, id);
  if (!dir) return dir;
  return *dir / PROMPT_MD;
}

Result<fs::path> screenshots_dir(const fw::AppHandle& app, std::string_view id) {
  auto dir = prompt_dir(app, id);
  if (!dir) return dir;
  return *dir / SCREENSHOTS_DIR;
}

Result<void> set_active_prompt_id(const fw::AppHandle& app, std::string_view id) {
  auto dir = prompt_dir(app, id);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  if (!fs::exists(*dir, ec)) return fail(fmt::format("prompt {} not found", id));
  if (auto w = write_active_pointer(app, std::string(id)); !w) return w;
  app.emit("prompt://active-changed", Json(std::string(id)));
  return {};
}

Result<void> create_prompt_dir(const fw::AppHandle& app, std::string_view id) {
  auto dir = prompt_dir(app, id);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("mkdir prompt: " + ec.message());
  fs::create_directories(*dir / SCREENSHOTS_DIR, ec);
  if (ec) return fail("mkdir screenshots: " + ec.message());
  const fs::path md = *dir / PROMPT_MD;
  auto fd = util::open_regular(md, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return fail("write prompt.md: " + util::open_error_text(fd.error()));
  return {};
}

Result<std::vector<std::string>> list_prompt_ids(const fs::path& root) {
  const fs::path prompts = root / PROMPTS_DIR;
  std::error_code ec;
  if (!fs::exists(prompts, ec)) return std::vector<std::string>{};
  fs::directory_iterator it(prompts, ec);
  if (ec) return fail("read_dir plans: " + ec.message());
  struct Entry {
    std::string name;
    std::uint64_t mtime;
  };
  std::vector<Entry> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("next_entry: " + ec.message());
    const fs::path& path = it->path();
    std::string name = util::lossy_utf8(path.filename().string());
    std::error_code kind_ec;
    if (!fs::is_directory(path, kind_ec)) continue;
    if (name.starts_with('.') || name.ends_with(".tmp")) continue;
    struct stat st{};
    std::uint64_t mtime = 0;
    if (::lstat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec > 0) mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    kept.push_back({std::move(name), mtime});
  }
  if (ec) return fail("next_entry: " + ec.message());
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto& e : kept) out.push_back(std::move(e.name));
  return out;
}

Result<std::vector<std::string>> list_prompt_ids(const fw::AppHandle& app) {
  auto root = content_root(app);
  if (!root) return std::unexpected(root.error());
  return list_prompt_ids(*root);
}

std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app) {
  std::vector<util::PartialSet> sets;
  if (auto data = app_data(app)) sets.push_back({*data, {std::string(ACTIVE_POINTER_FILE)}});
  if (auto root = content_root(app)) {
    // Only where the stores write: each prompt folder's own files and its
    // "screenshots" folder; anything else the user keeps in a prompt folder
    // (a "notes" folder, say) is left alone, whatever its names.
    for (const auto& dir : folders_in(*root / PROMPTS_DIR)) {
      sets.push_back({dir, {std::string(PROMPT_MD), "tasks.json"}});
      sets.push_back({dir / SCREENSHOTS_DIR, {"*.webp", "*.json"}});
    }
    sets.push_back({*root / DRAFT_DIR, {std::string(DRAFT_MD)}});
    sets.push_back({*root / DRAFT_DIR / SCREENSHOTS_DIR, {"*.webp", "*.json"}});
  }
  return sets;
}

namespace {
constexpr std::string_view kAsideMark = "-removed-";
}  // namespace

fs::path removal_aside(const fs::path& folder) {
  return folder.parent_path() / ("." + folder.filename().string() + std::string(kAsideMark) + util::uuid_v4());
}

bool is_removal_aside(std::string_view name) {
  constexpr std::size_t kUuid = 36;
  if (!name.starts_with('.') || name.size() < 1 + kAsideMark.size() + kUuid) return false;
  return name.substr(name.size() - kUuid - kAsideMark.size(), kAsideMark.size()) == kAsideMark;
}

std::vector<fs::path> folders_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    // Links are not followed: a link to a folder elsewhere is not ours.
    if (fs::is_directory(it->symlink_status(kind_ec)) && !kind_ec) out.push_back(it->path());
  }
  return out;
}

}  // namespace korvale::prompts::storage

namespace korvale::draft {

Result<std::filesystem::path> md_path(const fw::AppHandle& app) {
  auto root = prompts::storage::content_root(app);
  if (!root) return root;
  return *root / prompts::storage::DRAFT_DIR / prompts::storage::DRAFT_MD;
}

Result<std::filesystem::path> screenshots_dir(const fw::AppHandle& app) {
  auto root = prompts::storage::content_root(app);
  if (!root) return root;
  return *root / prompts::storage::DRAFT_DIR / prompts::storage::SCREENSHOTS_DIR;
}

}  // namespace korvale::draft
