// The dictation key tap's cells, one set per app.
//
// The tap's installation sets them from the loaded settings; every settings
// save rewrites them (settings::io::update) with release stores, the pressed
// state first and the enable flag last. A key's code and modifier mask share
// one word (`pack_key`), so the tap, reading on its own thread with acquire
// loads (each enable flag before its key), never sees a new code with an old
// mask.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/app.hpp"

namespace korvale::dictation_gesture::macos {

// A virtual key code and its device-dependent modifier mask in one word: the
// code in the top 16 bits, the mask's low 48 bits below it.
inline constexpr std::uint64_t kMaskBits = 0xFFFF'FFFF'FFFFull;
constexpr std::uint64_t pack_key(std::uint16_t keycode, std::uint64_t mask) {
  return (std::uint64_t{keycode} << 48) | (mask & kMaskBits);
}
constexpr std::uint16_t key_code(std::uint64_t packed) { return static_cast<std::uint16_t>(packed >> 48); }
constexpr std::uint64_t key_mask(std::uint64_t packed) { return packed & kMaskBits; }

struct TapCells {
  // The dictation key.
  std::atomic<bool> enabled{false};
  std::atomic<std::uint64_t> key{0};  // pack_key(code, mask)
  std::atomic<bool> pressed{false};
  std::atomic<bool> suppressed{false};

  // The hands-free key.
  std::atomic<bool> hf_enabled{false};
  std::atomic<std::uint64_t> hf_key{0};  // pack_key(code, mask)
  std::atomic<bool> hf_pressed{false};
  std::atomic<bool> hf_keyed{false};
  // When the hands-free key last went down (monotonic milliseconds).
  std::atomic<std::uint64_t> hf_down_at_ms{0};

  // The tap: installed once, its "unavailable" line printed once.
  std::atomic<bool> installed{false};
  std::atomic<bool> tap_warned{false};
};

// The app's cells (made on first use).
inline TapCells& tap_cells(const fw::AppHandle& app) { return app.state_or_default<TapCells>(); }

}  // namespace korvale::dictation_gesture::macos
