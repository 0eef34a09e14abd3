// The prompt library: the rows of the prompt list and the user's actions on
// prompts (create, switch, clear, read the active one, duplicate, delete).
//
// Nothing is stored apart from the prompt folders: titles, previews, times
// and counts are worked out from the disk on every call. Every id reaches the
// disk only through `storage::prompt_dir`, which refuses unfit ids with
// "invalid id: {quoted}" before any path is formed.
//
// Functions taking the application handle do blocking file work: call them
// from a runtime task or a blocking-pool thread, never the main thread.
// Thread-safe in the sense that they keep no state; concurrent calls act on
// whatever they find on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/services.hpp"
#include "modules/library/prompts/folder_lock.hpp"

namespace korvale::prompts {

// One row of the prompt list.
struct PromptSummary {
  std::string id;
  std::string title;
  std::string preview;
  std::uint64_t updated_at = 0;  // "prompt.md" modified (s), else created_at
  std::uint64_t created_at = 0;  // folder birth time (s); 0 where unknown
  std::uint32_t screenshot_count = 0;

  // {"id","title","preview","updated_at","created_at","screenshot_count"}
  Json to_json() const;
};

}  // namespace korvale::prompts

namespace korvale::prompts::crud {

// The neighbours of the prompt library's file work, one set per app.
struct Services {
  // Copies the regular file `from` to `to`, replacing a file there and keeping
  // `from`'s permissions; a failure answers the system's error text.
  std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)> copy_file;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

// True for a full screenshot image's name: "screenshot-*.webp" holding
// neither "-thumb" nor "-annotated" (thumbnails and annotated copies).
bool is_screenshot_name(std::string_view name);

// Screenshots in a prompt's "screenshots" folder; 0 when it cannot be read.
std::uint32_t count_screenshots(const fw::AppHandle& app, std::string_view id);

// True when `folder` holds at least one screenshot by the rule above.
bool dir_has_screenshot(const std::filesystem::path& folder);

// A prompt's row. Errors: those of `prompt_dir`, "metadata: {}".
Result<PromptSummary> summary_for(const fw::AppHandle& app, std::string_view id);

// Every prompt's row, latest `updated_at` first (ties keep the folder order
// of `storage::list_prompt_ids`). Rows that cannot be built are left out.
Result<std::vector<PromptSummary>> list_prompts_impl(const fw::AppHandle& app);

// A new empty prompt, made active ("prompt://active-changed").
Result<PromptSummary> create_prompt(const fw::AppHandle& app);

// The active prompt's id; when none is active the newest prompt is made
// active, or a new one is created when there are none. A valid pointer is
// left untouched (nothing written, nothing emitted).
Result<std::string> ensure_active(const fw::AppHandle& app);

// The prompt ensure_active answers, with its folder held for writing
// (folder_lock::for_writing_prompt): a prompt deleted between the two gives
// way to the one active then (a few times, then "prompt {id} not found").
struct HeldPrompt {
  std::string id;
  std::filesystem::path dir;
  folder_lock::Guard hold;
};
Result<HeldPrompt> ensure_active_held(const fw::AppHandle& app);

// Removes a prompt's folder (absent is fine). When it was the active prompt,
// the pointer is removed and "prompt://active-changed" null is emitted; then
// "prompt://deleted" with the id. Error: "remove_dir_all: {}" (nothing is
// emitted then), the pointer's errors.
Result<void> delete_prompt_impl(const fw::AppHandle& app, std::string_view id);

// Copies a prompt into a new, inactive prompt without its "tasks.json" and
// emits "prompt://duplicated" with the copy's id. The copy runs on the
// blocking pool. Errors: "prompt {id} not found" (nothing is created),
// "copy prompt: {}" (the half-made copy is deleted again).
Result<PromptSummary> duplicate_prompt_impl(const fw::AppHandle& app, std::string_view id);

// Copies the folder `source` into `target` (created with its parents),
// recursively. Skips names ending in ".partial", "tmp-capture-*.png",
// symbolic links to folders (never followed) and anything that is neither a
// folder nor a regular file; a symbolic link to a file is copied as the
// file. Files replace those already in `target`, keeping their permissions.
// A missing source copies nothing. Each file goes through `services.copy_file`.
// The first failure ends the copy with its system error text; what was copied
// stays. Runs on the calling thread.
Result<void> copy_tree(const Services& services, const std::filesystem::path& source,
                       const std::filesystem::path& target);

}  // namespace korvale::prompts::crud
