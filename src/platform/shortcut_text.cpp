#include "platform/shortcut_text.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::platform::hotkeys {

namespace {


using util::decode_utf8;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Strips Unicode white space from both ends.
std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!is_white_space(decode_utf8(s, next))) break;
    start = next;
  }
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    char32_t c = decode_utf8(s, i);
    if (!is_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

// Upper case for comparing with the ASCII names: ASCII letters, plus the few
// other characters whose upper case is ASCII (long s, dotless i, the "st"
// ligatures). Other characters stay as they are and so match nothing.
std::string upper(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = decode_utf8(s, i);
    if (c == 0x17F)
      out += 'S';
    else if (c == 0x131)
      out += 'I';
    else if (c == 0xFB05 || c == 0xFB06)
      out += "ST";
    else if (c >= 'a' && c <= 'z')
      out += static_cast<char>(c - 'a' + 'A');
    else
      out.append(s.substr(at, i - at));
  }
  return out;
}

const std::map<std::string, std::string, std::less<>>& key_names() {
  static const auto table = [] {
    std::map<std::string, std::string, std::less<>> m;
    auto add = [&](std::string_view code, std::initializer_list<std::string_view> aliases = {}) {
      m.emplace(upper(code), std::string(code));
      for (auto a : aliases) m.emplace(std::string(a), std::string(code));
    };
    for (char c = 'A'; c <= 'Z'; ++c) add(std::string("Key") + c, {std::string_view(&"ABCDEFGHIJKLMNOPQRSTUVWXYZ"[c - 'A'], 1)});
    for (char c = '0'; c <= '9'; ++c) {
      std::string digit(1, c);
      m.emplace(digit, "Digit" + digit);
      m.emplace("DIGIT" + digit, "Digit" + digit);
      m.emplace("NUMPAD" + digit, "Numpad" + digit);
      m.emplace("NUM" + digit, "Numpad" + digit);
    }
    for (int f = 1; f <= 24; ++f) add("F" + std::to_string(f));
    add("Backquote", {"`"});
    add("Backslash", {"\\"});
    add("BracketLeft", {"["});
    add("BracketRight", {"]"});
    add("Comma", {","});
    add("Equal", {"="});
    add("Minus", {"-"});
    add("Period", {"."});
    add("Quote", {"'"});
    add("Semicolon", {";"});
    add("Slash", {"/"});
    for (auto code : {"Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert",
                      "PageDown", "PageUp", "NumLock", "PrintScreen", "ScrollLock", "MediaPlayPause",
                      "MediaPlay", "MediaPause", "MediaStop", "MediaTrackNext"})
      add(code);
    add("ArrowUp", {"UP"});
    add("ArrowDown", {"DOWN"});
    add("ArrowLeft", {"LEFT"});
    add("ArrowRight", {"RIGHT"});
    add("NumpadAdd", {"NUMADD", "NUMPLUS", "NUMPADPLUS"});
    add("NumpadDecimal", {"NUMDECIMAL"});
    add("NumpadDivide", {"NUMDIVIDE"});
    add("NumpadEnter", {"NUMENTER"});
    add("NumpadEqual", {"NUMEQUAL"});
    add("NumpadMultiply", {"NUMMULTIPLY"});
    add("NumpadSubtract", {"NUMSUBTRACT"});
    add("Escape", {"ESC"});
    add("Pause", {"PAUSEBREAK"});
    add("MediaTrackPrevious", {"MEDIATRACKPREV"});
    add("AudioVolumeUp", {"VOLUMEUP"});
    add("AudioVolumeDown", {"VOLUMEDOWN"});
    add("AudioVolumeMute", {"VOLUMEMUTE"});
    return m;
  }();
  return table;
}

Result<std::string> parse_key(std::string_view token) {
  auto it = key_names().find(upper(token));
  if (it != key_names().end()) return it->second;
  return fail(fmt::format(
      "Couldn't recognize \"{}\" as a valid key for hotkey, if you feel like it should be, please report this "
      "to the Korvale developers",
      token));
}

std::optional<uint8_t> modifier_of(std::string_view upper_token) {
  static constexpr std::array<std::pair<std::string_view, uint8_t>, 12> table{{
      {"OPTION", kOption},
      {"ALT", kOption},
      {"CONTROL", kControl},
      {"CTRL", kControl},
      {"SHIFT", kShift},
      {"COMMAND", kCommand},
      {"CMD", kCommand},
      {"SUPER", kCommand},
      {"COMMANDORCONTROL", kCommand},
      {"COMMANDORCTRL", kCommand},
      {"CMDORCTRL", kCommand},
      {"CMDORCONTROL", kCommand},
  }};
  for (const auto& [name, bit] : table)
    if (name == upper_token) return bit;
  return std::nullopt;
}

// The parser's message for a text, without the "invalid shortcut" frame.
Result<Combo> parse_inner(std::string_view text) {
  auto invalid_format = [&] {
    return fail(fmt::format(
        "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, for "
        "example: \"Shift + Alt + K\"",
        text));
  };
  Combo combo;
  if (text.find('+') == std::string_view::npos) {
    auto key = parse_key(text);
    if (!key) return fail(key.error());
    combo.key = *key;
    return combo;
  }
  bool have_key = false;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (token.empty()) return fail(fmt::format("Found empty token while parsing hotkey: {}", text));
    if (have_key) return invalid_format();
    if (auto bit = modifier_of(upper(token))) {
      combo.modifiers |= *bit;
    } else {
      auto key = parse_key(token);
      if (!key) return fail(key.error());
      combo.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return invalid_format();
  return combo;
}

}  // namespace

Result<Combo> parse_shortcut(std::string_view text) {
  auto r = parse_inner(text);
  if (!r) return fail(fmt::format("invalid shortcut {}: {}", util::debug_quote(text), r.error()));
  return r;
}

std::uint64_t modifier_flags(const Combo& combo) {
  std::uint64_t mask = 0;
  if (combo.modifiers & kShift) mask |= 0x20000;
  if (combo.modifiers & kControl) mask |= 0x40000;
  if (combo.modifiers & kOption) mask |= 0x80000;
  if (combo.modifiers & kCommand) mask |= 0x100000;
  return mask;
}

std::optional<ModifierKey> modifier_key(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ModifierKey>, 8> table{{
      {"LeftShift", {56, 0x2}},
      {"RightShift", {60, 0x4}},
      {"LeftControl", {59, 0x1}},
      {"RightControl", {62, 0x2000}},
      {"LeftOption", {58, 0x20}},
      {"RightOption", {61, 0x40}},
      {"LeftCommand", {55, 0x8}},
      {"RightCommand", {54, 0x10}},
  }};
  for (const auto& [n, key] : table)
    if (n == name) return key;
  return std::nullopt;
}

}  // namespace korvale::platform::hotkeys
