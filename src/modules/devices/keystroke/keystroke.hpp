// Synthetic typing: text and key presses put into whatever application has
// the keyboard focus, through the platform's synthetic keyboard.
//
// Every event posted here carries `platform::keyboard::kOwnEventMarker`, so the
// program's own key and click watchers skip it. Text travels in chunks of at
// most 16 UTF-16 code units (cut by count alone, so a surrogate pair may fall
// across two chunks), one down/up pair per chunk; text and backspace events
// carry no modifier flags. `type_text` and `backspace` pause 2 ms after each
// pair; `key_event` and the chords do not pause.
//
// Every operation answers success or an error text; events posted before a
// failure stay posted. None checks a permission (that is the callers' job).
// Synchronous and blocking: callers on the async runtime use the jobs below,
// which run on the blocking pool. Thread-safe (two concurrent calls would
// interleave their events).
//
// The pause between pairs is the one replaceable neighbour (`Services`, one
// set per app, see framework/services.hpp): the jobs read the app's set, the
// direct calls take a set, or the real one when given none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/services.hpp"

namespace korvale::keystroke {

// The neighbours of synthetic typing, one set per app.
struct Services {
  // Waits `d` after each down/up pair of `type_text` and `backspace` (always
  // 2 ms); the real one sleeps on the calling thread.
  std::function<void(std::chrono::milliseconds d)> pause;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

// Key codes used here.
inline constexpr uint16_t kKeyC = 8;
inline constexpr uint16_t kKeyZ = 6;
inline constexpr uint16_t kKeyBackspace = 51;

// Posts one key-down (`down`) or key-up event for `key_code` with exactly
// `flags`. Errors: "CGEventSource::new failed", "new_keyboard_event failed".
Result<void> key_event(uint16_t key_code, bool down, uint64_t flags);

// Down, then (only if that worked) up, both with `flags`.
Result<void> key_chord(uint16_t key_code, uint64_t flags);

// Command+C.
Result<void> post_cmd_c();

// A chord whose modifiers are pressed as keys too: Control, Option, Shift,
// Command (those set in `flags`, in that order) go down one by one, the key
// goes down and up, then the modifiers go up in reverse order, each event
// carrying the flags of the modifiers held at that moment. The first failure
// ends it.
Result<void> key_chord_with_real_mods(uint16_t key_code, uint64_t flags);

// What a typing call got through before it ended (for callers that must know
// what reached the focused application).
struct Progress {
  size_t pairs = 0;  // down/up pairs posted
  size_t units = 0;  // UTF-16 units posted (type_text)
};

// `n` backspace presses, pausing through `services` after each. n = 0 posts
// nothing. Errors: as `type_text`.
Result<void> backspace(const Services& services, size_t n, Progress* progress = nullptr);

// Types `text` (UTF-8), pausing through `services` after each pair. An empty
// text posts nothing. Errors: "CGEventSource::new failed",
// "new_keyboard_event(down) failed", "new_keyboard_event(up) failed".
Result<void> type_text(const Services& services, std::string_view text, Progress* progress = nullptr);

// The same with the real pause, for callers that hold no app.
Result<void> backspace(size_t n, Progress* progress = nullptr);
Result<void> type_text(std::string_view text, Progress* progress = nullptr);

// Jobs on the blocking pool, awaited by the caller, pausing through the app's
// set. A job that cannot be joined answers "join: {}".
Result<void> run_type_job(const fw::AppHandle& app, std::string text);
Result<void> run_replace_job(const fw::AppHandle& app, size_t n, std::string text);
Result<void> run_erase_job(const fw::AppHandle& app, size_t n);
Result<void> run_undo_job(const fw::AppHandle& app);  // Command+Z

}  // namespace korvale::keystroke

namespace korvale::keystroke {

// The "synthetic-events" platform input: answers the posted events
// [{code, down, flags, text, own}]; {"all": true} answers every kind of
// posted event (pointer, scroll and gesture events too, each with "kind");
// {"clear": true} also empties the record.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::keystroke
