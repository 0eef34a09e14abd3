#include "modules/library/screenshot/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/library/screenshot/paths.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/regular_file.hpp"

namespace korvale::screenshot::store {

namespace fs = std::filesystem;
namespace storage = prompts::storage;

// ---- Id reservations -------------------------------------------------------------

// The reservations of one folder. `mu` is held while a new id is chosen (a
// short directory scan), so two writers never both see the same maximum.
struct IdReservation::Slot {
  std::mutex mu;
  std::set<uint32_t> held;
};

namespace {

// Folder (canonical path) → its reservations while any is held. The disk is
// shared by everything in the process, so this registry is process-wide.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<IdReservation::Slot>> slots;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::shared_ptr<IdReservation::Slot> slot_for(const fs::path& folder) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(folder, ec);
  if (ec) key = fs::absolute(folder, ec).lexically_normal();
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (auto it = r.slots.begin(); it != r.slots.end();) it = it->second.expired() ? r.slots.erase(it) : std::next(it);
  auto& weak = r.slots[key.string()];
  auto slot = weak.lock();
  if (!slot) {
    slot = std::make_shared<IdReservation::Slot>();
    weak = slot;
  }
  return slot;
}

// Largest original id in a folder (0 when none).
Result<uint32_t> max_id(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("read_dir: " + ec.message());
  uint32_t best = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("next_entry: " + ec.message());
    const std::string name = paths::path_text(it->path().filename());
    if (auto id = paths::parse_id(name)) best = std::max(best, *id);
  }
  if (ec) return fail("next_entry: " + ec.message());
  return best;
}

// Creation (birth) time of a file in whole seconds; 0 when the file system
// keeps none. Fails only when the file's metadata cannot be read.
Result<uint64_t> created_secs(const fs::path& p) {
  struct statx st {};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0)
    return fail(std::error_code(errno, std::generic_category()).message());
  if (!(st.stx_mask & STATX_BTIME) || st.stx_btime.tv_sec < 0) return uint64_t{0};
  return static_cast<uint64_t>(st.stx_btime.tv_sec);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

}  // namespace

IdReservation::IdReservation(std::shared_ptr<Slot> slot, uint32_t id) : slot_(std::move(slot)), id_(id) {}
IdReservation::IdReservation(IdReservation&& o) noexcept : slot_(std::move(o.slot_)), id_(o.id_) {}
IdReservation& IdReservation::operator=(IdReservation&& o) noexcept {
  if (this != &o) {
    release();
    slot_ = std::move(o.slot_);
    id_ = o.id_;
  }
  return *this;
}
IdReservation::~IdReservation() { release(); }

void IdReservation::release() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mu);
    slot_->held.erase(id_);
  }
  slot_.reset();
}

Result<IdReservation> reserve_id(const fs::path& folder) {
  auto slot = slot_for(folder);
  std::lock_guard lock(slot->mu);
  auto disk = max_id(folder);
  if (!disk) return std::unexpected(disk.error());
  uint64_t next = uint64_t{*disk} + 1;
  if (!slot->held.empty()) next = std::max<uint64_t>(next, uint64_t{*slot->held.rbegin()} + 1);
  if (next > 0xFFFFFFFFull) return fail("no free screenshot id");
  const auto id = static_cast<uint32_t>(next);
  slot->held.insert(id);
  return IdReservation(std::move(slot), id);
}

// ---- Items and folders -------------------------------------------------------------

Json ScreenshotItem::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["path"] = path;
  j["thumb_path"] = thumb_path;
  j["created_at"] = created_at;
  j["width"] = width;
  j["height"] = height;
  return j;
}

uint64_t now_secs() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

bool is_draft(const std::optional<std::string>& source) { return source && *source == DRAFT_SOURCE; }

Result<fs::path> draft_screenshots_dir(const fw::AppHandle& app) { return draft::screenshots_dir(app); }

Result<fs::path> active_screenshots_dir(const fw::AppHandle& app) {
  auto id = storage::required_active_prompt_id(app);
  if (!id) return std::unexpected(id.error());
  auto dir = storage::prompt_dir(app, *id);
  if (!dir) return std::unexpected(dir.error());
  return *dir / storage::SCREENSHOTS_DIR;
}

Result<fs::path> folder_for_source(const fw::AppHandle& app, const std::optional<std::string>& source) {
  return is_draft(source) ? draft_screenshots_dir(app) : active_screenshots_dir(app);
}

namespace {

bool is_prompt_owner(const fs::path& owner) { return owner.parent_path().filename() == storage::PROMPTS_DIR; }

// Only the leaf, inside a prompt's folder already held and present: the
// prompt's folder itself is never made here.
Result<void> make_leaf(const fs::path& folder) {
  std::error_code ec;
  if (!fs::create_directory(folder, ec) && ec && !fs::is_directory(folder)) return fail("mkdir: " + ec.message());
  return {};
}

}  // namespace

Result<prompts::folder_lock::Guard> hold_for_writing(const fs::path& folder) {
  const fs::path owner = folder.parent_path();
  if (is_prompt_owner(owner)) {
    auto guard = prompts::folder_lock::for_writing_prompt(owner);
    if (!guard) return std::unexpected(guard.error());
    if (auto made = make_leaf(folder); !made) return std::unexpected(made.error());
    return guard;
  }
  auto guard = prompts::folder_lock::for_writing(owner);
  if (!guard) return std::unexpected(guard.error());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("mkdir: " + ec.message());
  return guard;
}

std::uint64_t removals_of(const fs::path& folder) { return prompts::folder_lock::removals(folder.parent_path()); }

Result<fs::path> ensure_dir(const fw::AppHandle& app) {
  auto held = prompts::crud::ensure_active_held(app);
  if (!held) return std::unexpected(held.error());
  const fs::path folder = held->dir / storage::SCREENSHOTS_DIR;
  if (auto made = make_leaf(folder); !made) return std::unexpected(made.error());
  return folder;
}

Result<uint32_t> next_id(const fs::path& folder) {
  auto m = max_id(folder);
  if (!m) return std::unexpected(m.error());
  if (*m == 0xFFFFFFFFu) return fail("no free screenshot id");
  return *m + 1;
}

// ---- Thumbnails and listing ----------------------------------------------------------

Result<image::Size> render_thumbnail(const fs::path& original, const fs::path& thumb) {
  auto img = image::decode_file(original);
  if (!img) return fail("open: " + img.error());
  auto small = image::thumbnail(*img);
  if (!small) return fail("save thumb: " + small.error());
  if (!image::format_from_extension(thumb)) return fail("save thumb: the file extension names no image format");
  auto bytes = image::encode_webp_lossless(*small);
  if (!bytes) return fail("save thumb: " + bytes.error());
  if (auto w = util::atomic_write(thumb, *bytes); !w) return fail("save thumb: " + w.error());
  return image::Size{img->width, img->height};
}

Result<std::vector<ScreenshotItem>> list_in(const fw::AppHandle& app, const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return std::vector<ScreenshotItem>{};
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("read_dir: " + ec.message());
  std::vector<ScreenshotItem> items;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("next_entry: " + ec.message());
    const fs::path entry = it->path();
    auto id = paths::parse_id(paths::path_text(entry.filename()));
    if (!id) continue;
    ScreenshotItem item;
    item.id = *id;
    item.path = paths::path_text(entry);
    const fs::path thumb = paths::thumb_path(folder, *id);
    item.thumb_path = paths::path_text(thumb);
    auto created = created_secs(entry);
    if (!created) return fail("metadata: " + created.error());
    item.created_at = *created;
    if (!present(thumb)) {
      auto made = on_blocking_pool<image::Size>(app, [entry, thumb] { return render_thumbnail(entry, thumb); });
      if (!made) return std::unexpected(made.error());
      if (*made) item.width = (*made)->width, item.height = (*made)->height;
    } else if (auto size = image::file_header_size(entry)) {
      item.width = size->width, item.height = size->height;
    }
    items.push_back(std::move(item));
  }
  if (ec) return fail("next_entry: " + ec.message());
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return items;
}

// ---- Deletion ----------------------------------------------------------------------------

Result<void> screenshot_delete(const fw::AppHandle& app, const std::optional<std::string>& source, uint32_t id) {
  auto folder = folder_for_source(app, source);
  if (!folder) return std::unexpected(folder.error());
  for (const fs::path& p : {paths::original_path(*folder, id), paths::thumb_path(*folder, id),
                            paths::annotated_path(*folder, id)}) {
    // unlink removes a file (a link as a link) and refuses a folder.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("remove {}: {}", paths::path_text(p), std::strerror(errno)));
  }
  ::unlink(paths::annotations_json_path(*folder, id).c_str());  // a failure here is ignored
  app.emit(is_draft(source) ? "draft://screenshot-removed" : "screenshot://removed", Json(id));
  return {};
}

// ---- Commands ----------------------------------------------------------------------------

Result<Json> screenshot_list(const fw::AppHandle& app, std::optional<std::string> source) {
  fs::path folder;
  if (is_draft(source)) {
    auto d = draft_screenshots_dir(app);
    if (!d) return std::unexpected(d.error());
    folder = *d;
  } else {
    auto d = active_screenshots_dir(app);
    if (!d) return Json::array();
    folder = *d;
  }
  auto items = list_in(app, folder);
  if (!items) return std::unexpected(items.error());
  Json out = Json::array();
  for (const auto& item : *items) out.push_back(item.to_json());
  return out;
}

Result<std::string> screenshot_read_base64(const fw::AppHandle& app, uint32_t id, std::optional<std::string> source) {
  auto folder = folder_for_source(app, source);
  if (!folder) return std::unexpected(folder.error());
  const fs::path p = paths::original_path(*folder, id);
  std::error_code ec;
  (void)fs::status(p, ec);
  if (ec) return fail(fmt::format("screenshot {} not found at {}", id, paths::path_text(p)));
  auto encoded = on_blocking_pool<std::string>(app, [p]() -> Result<std::string> {
    auto bytes = util::read_file(p);
    if (!bytes) return fail("read screenshot: " + bytes.error());
    return util::base64_encode(*bytes);
  });
  if (!encoded) return std::unexpected(encoded.error());
  return std::move(*encoded);
}

Result<std::string> screenshot_export_base64(const fw::AppHandle& app, uint32_t id, std::optional<std::string> source) {
  auto folder = folder_for_source(app, source);
  if (!folder) return std::unexpected(folder.error());
  auto p = paths::resolve_existing(*folder, id);
  if (!p) return fail(fmt::format("screenshot {} not found in {}", id, paths::path_text(*folder)));
  auto encoded = on_blocking_pool<std::string>(app, [path = *p]() -> Result<std::string> {
    auto img = image::decode_file(path);
    if (!img) return fail("open: " + img.error());
    auto png = image::encode_png(*img);
    if (!png) return fail("encode png: " + png.error());
    return util::base64_encode(*png);
  });
  if (!encoded) return std::unexpected(encoded.error());
  return std::move(*encoded);
}

}  // namespace korvale::screenshot::store
