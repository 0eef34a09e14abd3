// The phone's keys on this machine: the modifier set that travels with its
// pointer and key messages, and the web key codes it sends, mapped to the
// virtual key codes of an ANSI keyboard.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::remote::keymap {

// Event flag bits of the five modifiers.
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagFn = 0x800000;

// {"cmd","shift","alt","ctrl","fn_key"}: booleans, false when absent; other
// keys ignored.
struct Mods {
  bool cmd = false, shift = false, alt = false, ctrl = false, fn_key = false;

  // The event flags of the members that are set, combined.
  std::uint64_t flags() const;
  // "Mods { cmd: true, shift: false, alt: false, ctrl: false, fn_key: false }"
  std::string debug() const;

  bool operator==(const Mods&) const = default;
  static constexpr std::string_view json_name = "Mods";
  static constexpr auto json_fields = std::tuple{
      util::defaulted("cmd", &Mods::cmd),
      util::defaulted("shift", &Mods::shift),
      util::defaulted("alt", &Mods::alt),
      util::defaulted("ctrl", &Mods::ctrl),
      util::defaulted("fn_key", &Mods::fn_key)};
};

// How many web key codes are known.
inline constexpr std::size_t kKnownCodes = 74;

// The virtual key code of a web key code ("KeyA" -> 0, "ArrowLeft" -> 123);
// exact, case-sensitive; none for every other code (modifiers, keypad
// digits, F13 and above included).
std::optional<std::uint16_t> virtual_key(std::string_view code);

}  // namespace korvale::remote::keymap
