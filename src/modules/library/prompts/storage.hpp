// Places of user content and the active-prompt pointer.
//
// Layout:
//   <Documents>/korvale                      content root
//   <Documents>/korvale/prompts/<id>/        one folder per prompt:
//       prompt.md, screenshots/              (and later tasks.json)
//   <Documents>/korvale/draft/draft.md       the draft scratchpad
//   <app-data>/last-active-prompt.json       the active pointer {"id":"<id>"}
//
// A prompt is nothing but its folder; nothing is cached, every call reads the
// disk afresh. Place functions compute paths only and create nothing.
//
// Each function comes in two forms: one over explicit folders (used by the
// start-up housekeeping and by tests on fixture folders) and a thin one over
// the application handle, which resolves the folders through the framework.
//
// Thread-safety: all functions may be called from any thread. Pointer writes
// are serialised within the process (they share one ".partial" sibling).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "util/atomic_file.hpp"
#include "util/json_fields.hpp"

namespace korvale::prompts::storage {

inline constexpr std::string_view PROMPTS_DIR = "prompts";
inline constexpr std::string_view PROMPT_MD = "prompt.md";
inline constexpr std::string_view SCREENSHOTS_DIR = "screenshots";
inline constexpr std::string_view DRAFT_DIR = "draft";
inline constexpr std::string_view DRAFT_MD = "draft.md";
inline constexpr std::string_view ACTIVE_POINTER_FILE = "last-active-prompt.json";

// The record of "last-active-prompt.json". Read form: an object with a string
// "id" (other keys ignored; "id" twice is no pointer) or a one-element array.
struct ActivePointer {
  std::string id;

  static constexpr std::string_view json_name = "ActivePointer";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &ActivePointer::id)};
};

// The written form: compact JSON, no whitespace, no trailing line break.
// Error: "encode pointer: {}".
Result<std::string> encode_active_pointer(const ActivePointer& pointer);

// The application-data folder. Error: "app_data_dir: {}".
Result<std::filesystem::path> app_data(const fw::AppHandle& app);

// `<Documents>/korvale`. Error: "document_dir: {}".
Result<std::filesystem::path> content_root(const fw::AppHandle& app);
std::filesystem::path content_root(const std::filesystem::path& documents_dir);

// `<content root>/prompts/<id>`. The id must be one plain folder name (not
// empty, ".", "..", nor holding "/"): anything else is refused with
// "invalid id: {quoted}" before a path is formed.
Result<std::filesystem::path> prompt_dir(const fw::AppHandle& app, std::string_view id);
Result<std::filesystem::path> prompt_dir(const std::filesystem::path& content_root, std::string_view id);

// The active prompt: the pointer's id when the file exists, parses and names
// an existing prompt folder; otherwise none. A broken or stale pointer is
// never an error and is left in place. Errors: the place errors above,
// "read active pointer: {}".
Result<std::optional<std::string>> active_prompt_id(const fw::AppHandle& app);
Result<std::optional<std::string>> active_prompt_id(const std::filesystem::path& app_data_dir,
                                                    const std::filesystem::path& content_root);
// The same for a command that needs one: "no active prompt" when there is none.
Result<std::string> required_active_prompt_id(const fw::AppHandle& app);

// With an id, makes the pointer name it (through
// "last-active-prompt.json.partial" and a rename; a failure leaves the old
// pointer untouched); without one, removes the pointer. Does not check the
// prompt folder and emits nothing. Errors: "mkdir: {}", "encode pointer: {}",
// "write pointer: {}", "rename pointer: {}", "remove pointer: {}", and the
// id refusal of `prompt_dir`.
Result<void> write_active_pointer(const fw::AppHandle& app, const std::optional<std::string>& id);
Result<void> write_active_pointer(const std::filesystem::path& app_data_dir, const std::optional<std::string>& id);

// The id the pointer file holds, whether or not its folder exists: none when
// the file is missing or is no pointer. Error: "read active pointer: {}".
Result<std::optional<std::string>> read_pointer_id(const std::filesystem::path& app_data_dir);

// `<prompt folder>/prompt.md` and `<prompt folder>/screenshots`; errors of
// `prompt_dir`. Nothing is created.
Result<std::filesystem::path> prompt_md_path(const fw::AppHandle& app, std::string_view id);
Result<std::filesystem::path> screenshots_dir(const fw::AppHandle& app, std::string_view id);

// Makes `id` the active prompt: the folder must exist ("prompt {id} not
// found"), the pointer is written (its errors; nothing emitted then) and
// "prompt://active-changed" is emitted with the id, even when it already was
// the active one.
Result<void> set_active_prompt_id(const fw::AppHandle& app, std::string_view id);

// Makes the folder of a new prompt with an empty "prompt.md" and an empty
// "screenshots" folder (and the content root and prompts folder when
// missing). Neither activates it nor emits. Stops at the first failure and
// undoes nothing: "mkdir prompt: {}", "mkdir screenshots: {}",
// "write prompt.md: {}".
Result<void> create_prompt_dir(const fw::AppHandle& app, std::string_view id);

// The ids of every prompt folder, newest folder first: entries of the
// prompts folder that are folders (symbolic links followed) and whose name
// neither begins with "." nor ends with ".tmp", ordered by their own
// modification time (whole seconds; 0 when unreadable), largest first, ties
// in listing order. A missing prompts folder lists as empty. Errors:
// "document_dir: {}", "read_dir plans: {}", "next_entry: {}".
Result<std::vector<std::string>> list_prompt_ids(const fw::AppHandle& app);
Result<std::vector<std::string>> list_prompt_ids(const std::filesystem::path& content_root);

// The temporary siblings of the active pointer, every prompt's "prompt.md",
// "tasks.json" and screenshot files, and the draft's (util::PartialSet).
// A folder being removed is first moved aside under a hidden name beside it
// (".<name>-removed-<uuid>"), so that it goes all at once; the listing skips
// it and the start-up sweep removes one a crash left behind.
std::filesystem::path removal_aside(const std::filesystem::path& folder);
bool is_removal_aside(std::string_view name);

// Only those: a ".partial" file in any other subfolder of a prompt folder stays.
std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app);

// The folders directly in `folder` (links not followed); empty when it
// cannot be listed.
std::vector<std::filesystem::path> folders_in(const std::filesystem::path& folder);

}  // namespace korvale::prompts::storage

// The draft scratchpad's places (the draft module keeps its behaviour).
namespace korvale::draft {

// `<content root>/draft/draft.md`; the error of `content_root`.
Result<std::filesystem::path> md_path(const fw::AppHandle& app);
// `<content root>/draft/screenshots`; the error of `content_root`.
Result<std::filesystem::path> screenshots_dir(const fw::AppHandle& app);

}  // namespace korvale::draft
