// A prompt's body, "prompt.md" in its folder: the front end's load, save,
// clear and compile commands, and `append_text`, by which dictation appends a
// finished transcript to the active prompt.
//
// Writers of one body (save, append, clear) hold the body's file lock for
// their whole read-change-write, so parallel appends never lose a piece.
// Each replacement goes through "prompt.md.partial" and a rename, so readers
// see the old body or the new one.
//
// Call from runtime tasks (blocking file work), never the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/library/prompt/text.hpp"

namespace korvale::prompt {

// Reads a body file as UTF-8 text: "" when it does not exist; errors
// "read prompt: {}" (also for text that is not UTF-8).
Result<std::string> read_body(const std::filesystem::path& md);

// Appends `text` (trimmed) to the active prompt's body by `append_piece` and
// emits "prompt://changed" with its id. A blank text, or no active prompt,
// does nothing. Errors: the prompt store's, "mkdir: {}", "read prompt: {}",
// "write tmp: {}", "rename: {}".
Result<void> append_text(const fw::AppHandle& app, std::string_view text);

// ---- Command bodies ---------------------------------------------------------

// The body of `prompt_id`, else of the active prompt; "" when there is none or
// the file (or folder) does not exist. Error: "read prompt: {}".
Result<std::string> prompt_load(const fw::AppHandle& app, std::optional<std::string> prompt_id);

// Writes `text` byte for byte as the body of `prompt_id` (which must exist:
// "prompt {} no longer exists"), else of `crud::ensure_active`'s prompt.
// Errors: "mkdir: {}", "write tmp: {}", "rename: {}". No event.
Result<void> prompt_save(const fw::AppHandle& app, std::optional<std::string> prompt_id, std::string text);

// Empties the active prompt's body in place and removes its "screenshots"
// folder, then emits "prompt://cleared" with its id; tasks.json stays. No
// active prompt: nothing. Errors: "clear prompt: {}",
// "clear prompt screenshots: {}".
Result<void> prompt_clear(const fw::AppHandle& app);

// The active prompt's body compiled against its screenshots; the empty
// result when no prompt is active. Error: "read prompt: {}".
Result<CompiledPrompt> prompt_compile(const fw::AppHandle& app);

}  // namespace korvale::prompt
