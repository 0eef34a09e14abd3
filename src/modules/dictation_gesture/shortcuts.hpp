// What the dictation key tap shares with the global shortcuts: the published
// screenshot combinations, the pause flag, the held state of a
// shortcut-bound dictation key, the action dispatcher, and the key-code
// lookup.
//
// All cells are process-wide atomics (the once-cell is locked). The hot-key
// module writes the four combination values with release stores and the
// pause flag; the tap reads them on its own thread with acquire loads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "framework/once_cell.hpp"

namespace korvale::dictation_gesture {

// The macOS virtual key code (ANSI positions) of a W3C UI Events code name:
// KeyA to KeyZ, Digit0 to Digit9, Equal, Minus, Quote, Comma, Slash, Period,
// Semicolon, Backslash, BracketLeft and BracketRight; nullopt for any other.
std::optional<int64_t> keycode_for(std::string_view code);

}  // namespace korvale::dictation_gesture

namespace korvale::dictation_gesture::macos {

// The dictation gesture's actions.
enum class Action { Press, Release, Cancel, HandsFreeDown, HandsFreeUp, HandsFreeKey };

// The action dispatcher, filled when the tap is installed.
using Dispatcher = std::function<void(Action)>;
inline fw::OnceCell<Dispatcher> DISPATCH;

// The `snap` and `snap_display` combinations (key code -1: none), which the
// tap lets through while the dictation key is held.
inline std::atomic<int64_t> SNAP_KEYCODE{-1};
inline std::atomic<uint64_t> SNAP_FLAGS{0};
inline std::atomic<int64_t> SNAP2_KEYCODE{-1};
inline std::atomic<uint64_t> SNAP2_FLAGS{0};

// The `dictate` global shortcut is held down (written by its handler only).
inline std::atomic<bool> COMBO_HELD{false};

// The keyboard triggers are paused (set by hotkeys_pause, cleared by
// hotkeys_resume and hotkeys_rebind).
inline std::atomic<bool> PAUSED{false};

}  // namespace korvale::dictation_gesture::macos
