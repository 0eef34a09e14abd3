#include "modules/dictation_gesture/dictation_gesture.hpp"

#include <array>
#include <utility>

namespace korvale::dictation_gesture {

std::optional<ModifierKey> modifier_token(std::string_view name) {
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

}  // namespace korvale::dictation_gesture
