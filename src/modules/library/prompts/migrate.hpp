// Start-up housekeeping of the prompt store: renaming older names, moving the
// oldest single-prompt layout into a prompt folder (which, on a fresh
// installation, creates the first empty prompt and makes it active), and
// sweeping what interrupted writes, captures and migrations left behind.
//
// The setup step calls `run_startup_housekeeping(app)` once, on the main
// thread, right after it starts listening for deep links. It runs, in order,
// `migrate_naming`, `migrate_if_needed` and `sweep_partials`; the first two
// errors are logged ("[korvale prompts] naming migration failed: {}",
// "[korvale prompts] migration failed: {}") and never stop start-up.
//
// Every function has a form over explicit folders (`Places`), used by tests
// on fixture folders, and a thin form over the application handle. All file
// work is synchronous; nothing here emits events or takes a lock.
//
// Data safety: data is only ever moved by renames, never copied. A half-made
// prompt folder ("<id>.tmp") that still holds text or images moved out of the
// oldest layout is never deleted by the sweep: the move is completed by
// renaming it to "<id>" (or to a fresh id when "<id>" is taken) and logged.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::prompts::migrate {

// The two folders the housekeeping works on.
struct Places {
  std::filesystem::path app_data;      // the application-data folder
  std::filesystem::path content_root;  // <Documents>/korvale
};

// Renames older names to current ones, each only when the older name exists
// and the current one does not:
//   content root:   "plans" -> "prompts", "scratchpad" -> "draft"
//   each prompt:    "plan.md" -> "prompt.md"
//   draft folder:   "scratchpad.md" -> "draft.md"
//   app-data:       "last-active-plan.json" -> "last-active-prompt.json"
// The first failing rename or listing stops it: "migrate_naming: {}". The
// handle form passes the place lookups' errors through unchanged.
Result<void> migrate_naming(const fw::AppHandle& app);
Result<void> migrate_naming(const Places& places);

// Steps of the older-layout move, reported to the test hook after each one.
enum class MoveStep { AssemblyCreated, TextPlaced, ScreenshotsPlaced, FolderRenamed };
// Test seam: called after each completed step; an error it returns ends the
// move exactly as a failure of the next file operation would.
using StepHook = std::function<Result<void>(MoveStep)>;

// When the prompts folder does not exist yet: creates it, assembles a new
// prompt "<uuid>.tmp" from the app-data folder's "plan.md" and "screenshots"
// (or an empty "prompt.md" and "screenshots" when absent), renames it to
// "<uuid>" and writes the active pointer {"id":"<uuid>"}. Does nothing when
// the prompts folder exists. Nothing is undone on error (the sweep completes
// a half-made folder). Errors: "app_data_dir: {}", "mkdir app_data: {}",
// "document_dir: {}", "mkdir plans: {}", "mkdir tmp plan: {}",
// "rename plan.md: {}", "write empty plan.md: {}", "rename screenshots: {}",
// "mkdir screenshots: {}", "rename plan dir: {}", "encode pointer: {}",
// "write pointer: {}", "rename pointer: {}".
Result<void> migrate_if_needed(const fw::AppHandle& app);
Result<void> migrate_if_needed(const Places& places, const StepHook& after_step = {});

// Removes leftovers; reports problems on standard error ("[korvale sweep] …")
// and never fails as a whole:
//   app-data:           last-active-prompt.json.partial
//   app-data/models:    entries named "*.partial"
//   prompts/<id>/:      regular files named "*.partial"
//   prompts/<id>/screenshots/: regular files "*.partial", "tmp-capture-*.png"
//   prompts/*.tmp:      removed when they hold nothing of the user's (only an
//                       empty "prompt.md" and an empty "screenshots");
//                       otherwise renamed into place as a prompt (see above).
void sweep_partials(const fw::AppHandle& app);
void sweep_partials(const Places& places);

// Removes `path` as a file when it exists; a failure is logged as
// "[korvale sweep] remove {label} {path}: {error}".
void remove_if_exists(const std::filesystem::path& path, std::string_view label);

// The three steps above in order, with their log lines (setup steps 8 to 10).
void run_startup_housekeeping(const fw::AppHandle& app);
void run_startup_housekeeping(const Places& places);

}  // namespace korvale::prompts::migrate
