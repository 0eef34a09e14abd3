// The dictation key tap's table of modifier keys.
//
// The tap recognises a dictation key given as the name of a single modifier
// key; shortcut text ("Cmd+Shift+D") is left to the global-shortcut layer.
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvale::dictation_gesture {

// A macOS virtual key code and its device-dependent modifier flag bit.
struct ModifierKey {
  std::uint16_t keycode;
  std::uint64_t mask;
  bool operator==(const ModifierKey&) const = default;
};

// The key of one of the eight names (case-sensitive): "LeftShift",
// "RightShift", "LeftControl", "RightControl", "LeftOption", "RightOption",
// "LeftCommand", "RightCommand"; nullopt for any other text.
std::optional<ModifierKey> modifier_token(std::string_view name);

}  // namespace korvale::dictation_gesture
