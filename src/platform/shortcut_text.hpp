// The text form of a key combination, the one grammar behind every binding
// (the settings' repair of stored keys, the hot-key module, the transport's
// "shortcut" input).
//
//   combination := key | token ("+" token)*
//   token       := white space, a modifier or key name, white space
//
// Modifier names (any case): Option/Alt, Control/Ctrl, Shift, Command/Cmd/
// Super and CommandOrControl/CommandOrCtrl/CmdOrCtrl/CmdOrControl (Command
// here). Key names (any case) are W3C UI Events codes ("KeyS", "Digit1",
// "F13", "ArrowUp", "NumpadAdd"), single letters and digits, the punctuation
// characters of their keys ("`", "\\", "[", "]", ",", "=", "-", ".", "'", ";",
// "/") and a few short forms ("Up", "Esc", "Num5", "VolumeUp"). Case is
// folded by full Unicode upper case as far as it leads to ASCII: the long s
// "ſ" reads as "S", the dotless "ı" as "I", the ligatures "ﬅ"/"ﬆ" as "ST".
// White space around a token is any Unicode white space. The modifiers come
// first, then exactly one key; the same modifier may repeat.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/hotkeys.hpp"
#include "util/result.hpp"

namespace korvale::platform::hotkeys {

// Parses "Cmd+Shift+S", "shift + cmd + s", "Super+Shift+KeyS", "F5", "J"…
// Error: "invalid shortcut {quoted text}: {message}", the message one of
//   Couldn't recognize "{token}" as a valid key for hotkey, if you feel like
//     it should be, please report this to the Korvale developers
//   Found empty token while parsing hotkey: {text}
//   Invalid hotkey format: "{text}", an hotkey should have the modifiers
//     first and only one main key, for example: "Shift + Alt + K"
Result<Combo> parse_shortcut(std::string_view text);

// The key tap's modifier flag mask (Shift 0x20000, Control 0x40000, Option
// 0x80000, Command 0x100000).
std::uint64_t modifier_flags(const Combo& combo);

// A single modifier key held as a dictation key: its virtual key code and
// its device-dependent modifier flag bit.
struct ModifierKey {
  std::uint16_t keycode;
  std::uint64_t mask;
  bool operator==(const ModifierKey&) const = default;
};

// The key of one of the eight names (case-sensitive): "LeftShift",
// "RightShift", "LeftControl", "RightControl", "LeftOption", "RightOption",
// "LeftCommand", "RightCommand"; nullopt for any other text.
std::optional<ModifierKey> modifier_key(std::string_view name);

}  // namespace korvale::platform::hotkeys
