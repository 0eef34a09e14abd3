// Global hot keys: the text form of a key binding and its parser, the checks
// used by rebinding, and the installation of the system-wide shortcuts
// (toggle, snap, speak, snap_display and, when it is shortcut text, dictate)
// with their handlers.
//
// Handlers run on the main thread (the global-shortcut plugin calls them) and
// return at once; their work runs in tasks on the async runtime. The
// published screenshot combinations, the pause flag and the held state of a
// shortcut-bound dictation key live in key_tap/shortcuts.hpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "platform/hotkeys.hpp"

namespace korvale::hotkeys {

// A parsed shortcut: a set of modifiers (platform::hotkeys::Modifier bits:
// Shift, Control, Option, Command) and one key named by its W3C UI Events
// code ("KeyS", "Digit1", "F5", "ArrowUp"). Equal when both are equal.
using KeyCombo = platform::hotkeys::Combo;

// The one shortcut grammar (platform::hotkeys::parse_shortcut).
Result<KeyCombo> parse(std::string_view text);

// The macOS event-flag mask of the modifiers (Shift 0x20000, Control 0x40000,
// Option 0x80000, Command 0x100000).
uint64_t modifier_flags(const KeyCombo& combo);

// The first pair of bindings ("toggle", "snap", "speak", "dictate",
// "snap_display") that name the same shortcut, earlier name first; nullopt
// when none clash. Texts that do not parse (and a `dictate` that is a
// modifier-key name) clash with nothing.
std::optional<std::pair<std::string_view, std::string_view>> duplicate_binding(
    std::string_view toggle, std::string_view snap, std::string_view speak, std::string_view dictate,
    std::string_view snap_display);

// nullopt when the hands-free key is acceptable (empty, or a modifier-key
// name other than `dictate`); "invalid" or "shortcut_taken" otherwise.
std::optional<std::string_view> hands_free_key_problem(std::string_view hands_free, std::string_view dictate);

// Parses the four texts (first failure: its parse error, nothing changed),
// publishes the snap and snap_display combinations to the dictation key tap,
// registers toggle, snap, speak, snap_display in this order (first refusal:
// the plugin's text; earlier ones stay registered), then `dictate` when it is
// no modifier-key name and parses (silently skipped otherwise). Never removes
// a registration.
Result<void> install_with(const fw::AppHandle& app, std::string_view toggle, std::string_view snap,
                          std::string_view speak, std::string_view dictate, std::string_view snap_display);

// Start-up: reads the stored bindings (defaults when unreadable; blocks the
// main thread on a runtime task until read), replaces each of the four
// unparsable ones by its default with the line
//   [korvale] invalid hotkey "{stored}"; using default "{default}"
// and registers them. A refused combination is logged
// ("[korvale] hotkey {binding} not registered: {reason}") and the remaining
// ones are still registered; the answer is then the first refusal's text.
Result<void> install(const fw::AppHandle& app);

// The main-window toggle of the `toggle` shortcut
// (window::main_window::toggle_window).
Result<void> toggle_main_window(const fw::AppHandle& app);

// -- commands -------------------------------------------------------------------

// Sets the pause flag and removes every shortcut ("unregister_all: {}"). A
// shortcut-bound dictation key held down gets its release.
Result<void> hotkeys_pause(const fw::AppHandle& app);
// Clears the flag and registers the stored bindings again (the installer's
// error text verbatim on failure).
Result<void> hotkeys_resume(const fw::AppHandle& app);
// Validates and installs six new bindings, restoring the previous ones on
// failure ("shortcut_unavailable"), then saves them. Answers the parse error,
// "invalid dictate key {}", "shortcut_taken", "invalid hands-free key {}",
// "unregister_all: {}", "shortcut_unavailable", the settings read error (the
// previous shortcuts restored, nothing written) or the save's error.
Result<void> hotkeys_rebind(const fw::AppHandle& app, std::string toggle, std::string snap, std::string dictate,
                            std::string speak, std::string snap_display, std::string dictate_hands_free);

// -- the services the handlers call ---------------------------------------------

// One set per app (see framework/services.hpp); the defaults are the
// neighbours' functions.
struct Services {
  // Shows the main window, or hides it when it is in front.
  std::function<Result<void>(const fw::AppHandle&)> toggle_main_window;
  // The screenshot of a picked region / of the display under the pointer
  // (the screenshot commands' answers).
  std::function<Result<Json>(const fw::AppHandle&)> capture_region;
  std::function<Result<Json>(const fw::AppHandle&)> capture_display;
  // Reads the selected text aloud (never fails; problems are events).
  std::function<void(const fw::AppHandle&)> speak_selection;
  // Plays the snap cue.
  std::function<void(const fw::AppHandle&)> play_snap_cue;

  static Services defaults();
};
inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }

// -- platform input -------------------------------------------------------------

// Registers the transport's "shortcut" input: {"shortcut": text, "state":
// "pressed"|"released"} delivers a key event to the global-shortcut plugin and
// answers whether a registration took it.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::hotkeys
