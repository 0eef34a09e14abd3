#include "modules/remote/input/keymap.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace korvale::remote::keymap {

namespace {

// Web key code -> virtual key code (ANSI layout).
constexpr std::array<std::pair<std::string_view, std::uint16_t>, kKnownCodes> kCodes = {{
    // letters
    {"KeyA", 0}, {"KeyS", 1}, {"KeyD", 2}, {"KeyF", 3}, {"KeyH", 4}, {"KeyG", 5}, {"KeyZ", 6},
    {"KeyX", 7}, {"KeyC", 8}, {"KeyV", 9}, {"KeyB", 11}, {"KeyQ", 12}, {"KeyW", 13}, {"KeyE", 14},
    {"KeyR", 15}, {"KeyY", 16}, {"KeyT", 17}, {"KeyO", 31}, {"KeyU", 32}, {"KeyI", 34}, {"KeyP", 35},
    {"KeyL", 37}, {"KeyJ", 38}, {"KeyK", 40}, {"KeyN", 45}, {"KeyM", 46},
    // digits
    {"Digit1", 18}, {"Digit2", 19}, {"Digit3", 20}, {"Digit4", 21}, {"Digit6", 22}, {"Digit5", 23},
    {"Digit9", 25}, {"Digit7", 26}, {"Digit8", 28}, {"Digit0", 29},
    // punctuation
    {"Equal", 24}, {"Minus", 27}, {"BracketRight", 30}, {"BracketLeft", 33}, {"Quote", 39},
    {"Semicolon", 41}, {"Backslash", 42}, {"Comma", 43}, {"Slash", 44}, {"Period", 47}, {"Backquote", 50},
    // editing
    {"Enter", 36}, {"NumpadEnter", 36}, {"Tab", 48}, {"Space", 49}, {"Backspace", 51}, {"Escape", 53},
    {"Delete", 117},
    // navigation
    {"Home", 115}, {"PageUp", 116}, {"End", 119}, {"PageDown", 121}, {"ArrowLeft", 123},
    {"ArrowRight", 124}, {"ArrowDown", 125}, {"ArrowUp", 126},
    // function keys
    {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100},
    {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111},
}};

}  // namespace

std::uint64_t Mods::flags() const {
  std::uint64_t f = 0;
  if (cmd) f |= kFlagCommand;
  if (shift) f |= kFlagShift;
  if (alt) f |= kFlagOption;
  if (ctrl) f |= kFlagControl;
  if (fn_key) f |= kFlagFn;
  return f;
}

std::string Mods::debug() const {
  return fmt::format("Mods {{ cmd: {}, shift: {}, alt: {}, ctrl: {}, fn_key: {} }}", cmd, shift, alt, ctrl, fn_key);
}

std::optional<std::uint16_t> virtual_key(std::string_view code) {
  for (const auto& [name, key] : kCodes)
    if (name == code) return key;
  return std::nullopt;
}

}  // namespace korvale::remote::keymap
