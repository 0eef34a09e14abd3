// The checks used by rebinding (the grammar itself: platform/shortcut_text.hpp).
#include "shell/hotkeys/hotkeys.hpp"

#include <array>

#include <fmt/core.h>

#include "modules/dictation/key_tap/key_tap.hpp"
#include "platform/shortcut_text.hpp"
#include "util/text.hpp"

namespace korvale::hotkeys {

Result<KeyCombo> parse(std::string_view text) { return platform::hotkeys::parse_shortcut(text); }

uint64_t modifier_flags(const KeyCombo& combo) { return platform::hotkeys::modifier_flags(combo); }

std::optional<std::pair<std::string_view, std::string_view>> duplicate_binding(
    std::string_view toggle, std::string_view snap, std::string_view speak, std::string_view dictate,
    std::string_view snap_display) {
  std::string_view d = (!dictation_gesture::modifier_token(dictate) && parse(dictate)) ? dictate : "";
  const std::array<std::pair<std::string_view, std::string_view>, 5> entries{{
      {"toggle", toggle},
      {"snap", snap},
      {"speak", speak},
      {"dictate", d},
      {"snap_display", snap_display},
  }};
  std::array<Result<KeyCombo>, 5> parsed{parse(toggle), parse(snap), parse(speak), parse(d), parse(snap_display)};
  for (size_t i = 0; i + 1 < entries.size(); ++i)
    for (size_t j = i + 1; j < entries.size(); ++j)
      if (parsed[i] && parsed[j] && *parsed[i] == *parsed[j]) return std::pair{entries[i].first, entries[j].first};
  return std::nullopt;
}

std::optional<std::string_view> hands_free_key_problem(std::string_view hands_free, std::string_view dictate) {
  if (hands_free.empty()) return std::nullopt;
  if (!dictation_gesture::modifier_token(hands_free)) return "invalid";
  if (hands_free == dictate) return "shortcut_taken";
  return std::nullopt;
}

}  // namespace korvale::hotkeys
