// What the dictation key tap shares with the global shortcuts: the published
// screenshot combinations, the pause flag, the held state of a
// shortcut-bound dictation key, the action dispatcher, and the key-code
// lookup.
//
// The cells are each app's own (`shortcut_cells(app)`). The hot-key module
// publishes a combination's key code and flags in one word with a release
// store, and the pause flag; the tap reads them on its own thread with
// acquire loads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "framework/app.hpp"
#include "framework/once_cell.hpp"
#include "modules/dictation/key_tap/key_cells.hpp"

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

// A published combination: pack_key(key code, modifier flags), or kNoCombo.
inline constexpr std::uint64_t kNoCombo = ~std::uint64_t{0};

struct ShortcutCells {
  fw::OnceCell<Dispatcher> dispatch;
  // The `snap` and `snap_display` combinations, which the tap lets through
  // while the dictation key is held.
  std::atomic<std::uint64_t> snap{kNoCombo};
  std::atomic<std::uint64_t> snap_display{kNoCombo};
  // The `dictate` global shortcut is held down (written by its handler only).
  std::atomic<bool> combo_held{false};
  // The keyboard triggers are paused (set by hotkeys_pause, cleared by
  // hotkeys_resume and hotkeys_rebind).
  std::atomic<bool> paused{false};
};

// The app's cells (made on first use).
inline ShortcutCells& shortcut_cells(const fw::AppHandle& app) { return app.state_or_default<ShortcutCells>(); }

}  // namespace korvale::dictation_gesture::macos
