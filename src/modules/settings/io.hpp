// "settings.json": loading with migrations, atomic saving with the change
// event and the settings that take effect at once.
//
// There is no cache: every load reads the file again, so a save is seen by
// the next load everywhere. Loads never create or change the file; the
// migrations reach the disk only with the next save.
//
// Every function does blocking file I/O: call it from a task of the runtime
// (or its blocking pool), not from the main thread. All functions are
// thread-safe; concurrent saves each write their own temporary file and the
// last rename wins, and a load sees either the old or the new file.
#pragma once

#include <filesystem>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/settings/types.hpp"

namespace korvale::settings::io {

// The application-data folder joined with "settings.json";
// "app_data_dir: {}" when the folder cannot be resolved.
Result<std::filesystem::path> settings_path(const fw::AppHandle& app);

// A complete document with the migrations applied:
//   * no file: the defaults (a fresh install);
//   * a file that is not a readable document: the defaults, silently;
//   * mode: a non-fresh file whose text holds no "mode" key (or is not JSON)
//     loads with mode "cloud", unless its llm provider is "local";
//   * the dictation keys are repaired (normalise_dictation_keys);
//   * a fresh install, or an llm provider of "openrouter", "anthropic",
//     "openai", "gemini" or "custom", becomes "korvale-cloud" with an empty
//     base_url and model;
//   * model_idle_unload_minutes 5 becomes 20.
// Errors: "app_data_dir: {}", "read settings: {}" (a folder at the path, text
// that is not UTF-8, no permission).
Result<KorvaleSettings> settings_load(const fw::AppHandle& app);

// Writes `doc` as it is (no migration, no repair) with the indented writer,
// atomically, then emits "settings://changed" (compact document) to all
// windows, applies the trackpad switch and both dictation keys to the key
// tap's cells, and starts one push of every board when `board_cloud_sync`
// goes from false (or an unreadable file) to true.
// Errors: "app_data_dir: {}", "serialize: {}" (a float that is not finite),
// "mkdir: {}", "write: {}", "rename: {}"; after any of them the previous file
// is intact, no temporary file remains, nothing is emitted or applied.
// When the existing file cannot be read or is not a readable document, a copy
// of it is kept beside it first ("settings.json.bak-<unix ms>").
Result<void> settings_save(const fw::AppHandle& app, const KorvaleSettings& doc);

// Creates the target's missing parent folders ("mkdir: {}"), writes `bytes`
// to a sibling whose extension is replaced by "json.<uuid v4>.partial"
// ("write: {}") and renames it over the target ("rename: {}"). A failed write
// or rename removes the sibling.
Result<void> atomic_write_json(const std::filesystem::path& target, std::string_view bytes);

// The document's `onboarded`; true when the load fails, so an unreadable
// file never blocks the features that need finished onboarding.
bool is_onboarded(const fw::AppHandle& app);

// Repairs the two dictation keys in place: `dictate` stays when it is a
// modifier-key name or parses as shortcut text, else "RightCommand";
// `dictate_hands_free` stays when empty or a modifier-key name, else
// "RightOption"; finally a hands-free key equal to `dictate` becomes empty.
void normalise_dictation_keys(types::HotkeyConfig& hotkeys);

// Whether `text` is shortcut text in the "Cmd+Shift+J" form. Stands in for
// the hot-key parser's acceptance until the hot-key module provides it.
bool shortcut_parses(std::string_view text);

}  // namespace korvale::settings::io
