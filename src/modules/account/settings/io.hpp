// "settings.json": loading with migrations, atomic saving with the change
// event and the settings that take effect at once.
//
// There is no cache: every load reads the file again, so a save is seen by
// the next load everywhere. Loads never create or change the file; the
// migrations reach the disk only with the next save.
//
// Every function does blocking file I/O: call it from a task of the runtime
// (or its blocking pool), not from the main thread. All functions are
// thread-safe. Every write goes through one ordered writer per app
// (`update`): concurrent changes never interleave, each is applied to the
// document the previous one left, and each has its own event. A load sees
// either the old or the new file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/account/settings/types.hpp"
#include "util/atomic_file.hpp"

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
// Text that is not UTF-8 counts as no readable document.
// Errors: "app_data_dir: {}", "read settings: {}" (a folder at the path, no
// permission).
Result<KorvaleSettings> settings_load(const fw::AppHandle& app);

// A change of the stored document: gets the current one (migrations
// applied; the read error when the file cannot be read) and answers the
// document to write, or an error (nothing is written, the error is the
// answer of `update`).
using Change = std::function<Result<KorvaleSettings>(Result<KorvaleSettings> current)>;

// The ordered writer. Under the app's writer lock: loads the current
// document, applies `change`, writes the result as it is (no migration, no
// repair) with the indented writer, atomically. Then, outside the lock but in
// the order of the writes, and before it returns: emits "settings://changed"
// (compact document) to all windows, calls the functions registered with
// `on_saved` (the trackpad switch, both dictation keys), and starts one push of every board
// when `board_cloud_sync` goes from false (or an unreadable file) to true.
// Answers the written document.
// Errors: the change's, "app_data_dir: {}", "serialize: {}" (a float that is
// not finite), "mkdir: {}", "write: {}", "rename: {}", "settings: the
// application is exiting" (after close_writer), "settings: a settings change
// cannot save settings" (`update` called from within a change on the same
// thread); after any of them the
// previous file is intact, no temporary file remains, nothing is emitted or
// applied. When the existing file cannot be read or is not a readable
// document, a copy of it is kept beside it first ("settings.json.bak-<unix ms>").
Result<KorvaleSettings> update(const fw::AppHandle& app, const Change& change);

// The board store's push of every board, which `update` starts when
// `board_cloud_sync` is switched on (the callee runs it detached and returns
// at once). The wiring installs it per app at start-up (the board store sits
// above the settings); while none is installed, a switch-on is only counted.
using BoardPushAll = void (*)(const fw::AppHandle&);
void set_board_push_all(const fw::AppHandle& app, BoardPushAll push);
BoardPushAll board_push_all(const fw::AppHandle& app);

// A function `update` calls with the written document after
// "settings://changed" and before the board push, in the order of the
// writes, outside the writer's lock. The modules above the settings that
// follow a saved document (the trackpad switch, the dictation keys) register
// one per app at start-up; they run in the order of registration. A function
// that saves settings gets "settings: a settings change cannot save settings".
using Saved = std::function<void(const fw::AppHandle&, const KorvaleSettings&)>;
void on_saved(const fw::AppHandle& app, Saved fn);
// Switch-ons seen by `update` in this app, counted before the push starts.
std::atomic<std::uint64_t>& board_push_all_started(const fw::AppHandle& app);

// `update` that replaces the whole document with `doc`.
Result<void> settings_save(const fw::AppHandle& app, const KorvaleSettings& doc);

// Exit: waits for a write in flight and its effects, then refuses every later one.
void close_writer(const fw::AppHandle& app);

// The temporary siblings of "settings.json" (util::PartialSet).
std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app);

// Start-up: removes the temporary siblings of "settings.json" that an ended
// process left behind (its write never finished, so nothing in them counts),
// while no settings write runs. Answers how many were removed.
std::size_t remove_leftover_partials(const fw::AppHandle& app);

// Creates the target's missing parent folders ("mkdir: {}"), writes `bytes`
// to the sibling "<name>.<uuid v4>.partial"
// ("write: {}") and renames it over the target ("rename: {}"). A failed write
// or rename removes the sibling.
Result<void> atomic_write_json(const std::filesystem::path& target, std::string_view bytes);

// The document's `onboarded`; true when the load fails, so an unreadable
// file never blocks the features that need finished onboarding.
bool is_onboarded(const fw::AppHandle& app);

// Repairs the two dictation keys in place: `dictate` stays when it is a
// modifier-key name or parses as shortcut text (platform/shortcut_text.hpp),
// else "RightCommand";
// `dictate_hands_free` stays when empty or a modifier-key name, else
// "RightOption"; finally a hands-free key equal to `dictate` becomes empty.
void normalise_dictation_keys(types::HotkeyConfig& hotkeys);

}  // namespace korvale::settings::io
