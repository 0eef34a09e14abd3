#include "modules/dictation/key_tap/shortcuts.hpp"

#include <array>
#include <utility>

namespace korvale::dictation_gesture {

std::optional<int64_t> keycode_for(std::string_view code) {
  static constexpr std::array<int64_t, 26> letters = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                                      45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
  static constexpr std::array<int64_t, 10> digits = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return letters[code[3] - 'A'];
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
    return digits[code[5] - '0'];
  static constexpr std::array<std::pair<std::string_view, int64_t>, 10> others{{
      {"Equal", 24},
      {"Minus", 27},
      {"Quote", 39},
      {"Comma", 43},
      {"Slash", 44},
      {"Period", 47},
      {"Semicolon", 41},
      {"Backslash", 42},
      {"BracketLeft", 33},
      {"BracketRight", 30},
  }};
  for (const auto& [n, k] : others)
    if (n == code) return k;
  return std::nullopt;
}

}  // namespace korvale::dictation_gesture
