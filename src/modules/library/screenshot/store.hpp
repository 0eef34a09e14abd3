// The screenshot store: which folder a command works on, ids, listing with
// thumbnails made on demand, deletion, and the two base64 readers.
//
// A screenshot folder is the "screenshots" folder of the active prompt or of
// the draft (file names in paths.hpp). The store keeps nothing in memory
// beyond the ids currently reserved by writers: every answer is read from the
// folder at the time of the call.
//
// Ids: a new id is one above the largest original on disk and above every id
// still reserved in the same folder. Writers (import, capture, the phone's
// snips) take ids only through `reserve_id`, which holds the id until the
// original is in place or the attempt ends, so no two writers share an id.
//
// Image work runs on the runtime's blocking pool; the calls here wait for it,
// so call them from async tasks (command bodies), not the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "media/image/image.hpp"
#include "modules/library/prompts/folder_lock.hpp"

namespace korvale::screenshot::store {

// The exact source text that selects the draft's folder ("Draft" does not).
inline constexpr std::string_view DRAFT_SOURCE = "draft";
bool is_draft(const std::optional<std::string>& source);

// One stored screenshot, as the front end, the phone and the agent tools see
// it. JSON keys in this order: id, path, thumb_path, created_at, width, height.
struct ScreenshotItem {
  uint32_t id = 0;
  std::string path;        // the original "screenshot-N.webp", never the annotated image
  std::string thumb_path;  // always present, even when the file is missing
  uint64_t created_at = 0; // whole seconds since the epoch
  uint32_t width = 0;
  uint32_t height = 0;

  Json to_json() const;
  bool operator==(const ScreenshotItem&) const = default;
};

// Whole seconds since the Unix epoch; 0 before it.
uint64_t now_secs();

// `<content root>/draft/screenshots`. Creates nothing.
Result<std::filesystem::path> draft_screenshots_dir(const fw::AppHandle& app);
// The active prompt's "screenshots" folder; "no active prompt" when none is
// active. Errors of the prompt store pass through. Creates nothing.
Result<std::filesystem::path> active_screenshots_dir(const fw::AppHandle& app);
// "draft" → the draft's folder, anything else → the active prompt's.
Result<std::filesystem::path> folder_for_source(const fw::AppHandle& app, const std::optional<std::string>& source);
// The folder new screenshots of the active prompt go to, created inside the
// prompt's folder ("mkdir: {}"); a prompt is made active (or created) when
// none is. A prompt deleted while this resolves it is never brought back:
// the then active prompt is taken instead.
Result<std::filesystem::path> ensure_dir(const fw::AppHandle& app);

// A writer's hold on a screenshot folder: the folder that owns it (its
// parent: a prompt's folder or the draft's) held for writing
// (prompts::folder_lock), and `folder` made sure to exist. The draft's
// folder is made with its parents (writing to the draft makes it present
// again, also just after a promotion); a prompt's only inside the prompt's
// existing folder, so a prompt deleted meanwhile is refused with
// "prompt {id} not found" and never recreated. Other folders (outside the
// content places) are made with their parents. Error also "mkdir: {}".
Result<prompts::folder_lock::Guard> hold_for_writing(const std::filesystem::path& folder);
// How often the folder owning `folder` (as above) has been held for removing:
// compared across a pause in which nothing is held, a change says the folder
// may have been promoted, cleared or deleted meanwhile.
std::uint64_t removals_of(const std::filesystem::path& folder);

// One more than the largest original id in an existing folder ("read_dir: {}",
// "next_entry: {}"). Reserves nothing: writers use reserve_id.
Result<uint32_t> next_id(const std::filesystem::path& folder);

// A held id. Released when the object is destroyed: by then the original
// must be on disk (so later scans see it) or the attempt must have failed
// (so the id may be taken again). Move-only.
class IdReservation {
 public:
  struct Slot;
  IdReservation(std::shared_ptr<Slot> slot, uint32_t id);
  IdReservation(IdReservation&& other) noexcept;
  IdReservation& operator=(IdReservation&& other) noexcept;
  IdReservation(const IdReservation&) = delete;
  IdReservation& operator=(const IdReservation&) = delete;
  ~IdReservation();

  uint32_t id() const { return id_; }
  // Gives the id back early.
  void release();

 private:
  std::shared_ptr<Slot> slot_;
  uint32_t id_ = 0;
};

// The next free id of an existing folder: above the largest original on disk
// and every id reserved there and not yet released. Errors as next_id, and
// "no free screenshot id" past 4294967295.
Result<IdReservation> reserve_id(const std::filesystem::path& folder);

// The folder's screenshots sorted by id (a missing folder lists empty).
// Missing thumbnails are made on the blocking pool, one at a time; a failed
// one is dropped and the item listed with width and height 0. Errors:
// "read_dir: {}", "next_entry: {}", "metadata: {}", "join: {}".
Result<std::vector<ScreenshotItem>> list_in(const fw::AppHandle& app, const std::filesystem::path& folder);

// Decodes the original (format by extension) and writes its thumbnail as
// lossless WebP (through "<thumb>.partial"); answers the original's size.
// Errors "open: {}", "save thumb: {}". Blocking: run on the blocking pool.
Result<image::Size> render_thumbnail(const std::filesystem::path& original, const std::filesystem::path& thumb);

// Removes the original, thumbnail and annotated image ("remove {path}: {}"
// stops at the first failure, no event), then the annotations file (failure
// ignored); emits "draft://screenshot-removed" or "screenshot://removed"
// with the id, also when nothing existed.
Result<void> screenshot_delete(const fw::AppHandle& app, const std::optional<std::string>& source, uint32_t id);

// ---- Command bodies ------------------------------------------------------------

// The folder's items; without an active prompt (source not "draft") an empty
// array instead of an error.
Result<Json> screenshot_list(const fw::AppHandle& app, std::optional<std::string> source);
// Padded base64 of the stored original, unchanged ("screenshot {} not found
// at {}", "read screenshot: {}").
Result<std::string> screenshot_read_base64(const fw::AppHandle& app, uint32_t id, std::optional<std::string> source);
// Padded base64 of a PNG of the annotated image, else the original ("screenshot
// {} not found in {}", "open: {}", "encode png: {}", "join: {}").
Result<std::string> screenshot_export_base64(const fw::AppHandle& app, uint32_t id, std::optional<std::string> source);

// ---- Blocking-pool helper --------------------------------------------------------

// Runs `fn` (answering Result<T>) on the blocking pool and waits. The outer
// error is "join: {}" when the task could not complete (it threw or was
// dropped); the inner Result is fn's own answer.
template <class T>
Result<Result<T>> on_blocking_pool(const fw::AppHandle& app, std::function<Result<T>()> fn) {
  auto handle = app.runtime().spawn_blocking([fn = std::move(fn)]() -> Result<Result<T>> {
    try {
      return fn();
    } catch (const std::exception& e) {
      return fail(std::string("join: task failed: ") + e.what());
    } catch (...) {
      return fail("join: task failed");
    }
  });
  auto r = handle.join();
  if (!r) return fail("join: task was cancelled");
  return std::move(*r);
}

}  // namespace korvale::screenshot::store
