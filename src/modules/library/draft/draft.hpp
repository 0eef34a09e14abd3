// The draft scratchpad: one Markdown text ("draft.md") with its own
// screenshot folder beside the prompt library (places in
// prompts/storage.hpp: `draft::md_path`, `draft::screenshots_dir`).
//
// Everything that writes into the draft folder (text appends and saves,
// screenshot imports, captures and annotations) holds the folder for writing
// (prompts::folder_lock), and the text's writers the text's file lock as
// well, for their whole read-change-write. Clearing and promotion into a
// prompt hold the folder for removing, from the promotion's first read until
// the draft folder is gone, so a write arriving meanwhile waits and then
// lands in the new, empty draft.
//
// Call from runtime tasks (blocking file work), never the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/library/prompt/text.hpp"
#include "modules/library/prompts/file_lock.hpp"
#include "modules/library/prompts/folder_lock.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/library/screenshot/store.hpp"

namespace korvale::draft {

// The reply of `draft_load`: {"text", "screenshots"}.
struct DraftSnapshot {
  std::string text;
  std::vector<screenshot::store::ScreenshotItem> screenshots;  // ascending ids
  Json to_json() const;
};

// Reads the draft text: "" when "draft.md" does not exist; "read draft: {}".
Result<std::string> read_text(const std::filesystem::path& md);

// Appends `text` (trimmed) by `prompt::append_piece` and emits
// "draft://text-changed" with the whole new text. A blank text creates and
// emits nothing. Errors: "document_dir: {}", "mkdir draft: {}",
// "read draft: {}", "write tmp: {}", "rename: {}".
Result<void> append_text(const fw::AppHandle& app, std::string_view text);
// The same, for a caller that already holds the draft folder for writing (a
// capture storing its picture and its token under one hold).
Result<void> append_text_held(const fw::AppHandle& app, std::string_view text);

// Removes the draft folder with everything in it, then emits
// "draft://cleared" (null) and "draft://text-changed" (""); also when there
// was no draft. Error: "remove draft: {}" (no event then).
Result<void> clear_impl(const fw::AppHandle& app);

// The same, for a caller that already holds the draft folder for removing.
Result<void> clear_locked(const fw::AppHandle& app);

// Waits for, then holds, the draft folder for removing (no writer inside).
Result<prompts::folder_lock::Guard> hold_for_removing(const fw::AppHandle& app);

// ---- Command bodies ---------------------------------------------------------

Result<DraftSnapshot> draft_load(const fw::AppHandle& app);
// Writes `text` byte for byte and emits "draft://text-changed" with it.
Result<void> draft_save(const fw::AppHandle& app, std::string text);
Result<void> draft_clear(const fw::AppHandle& app);
Result<prompt::CompiledPrompt> draft_compile(const fw::AppHandle& app);
// Removes the screenshot's original, annotated image and thumbnail
// ("remove \"{path}\": {}" stops at the first failure, no event) and its
// annotations (failure ignored), then emits "draft://screenshot-removed"
// with the id, also when no file existed. The text keeps its token.
Result<void> draft_delete_screenshot(const fw::AppHandle& app, std::uint32_t id);

}  // namespace korvale::draft
