// The cursor watcher of the dictation overlay: one background thread that
// ticks every 33 ms and
//   * converges the overlay's mouse pass-through to the wanted state (pill:
//     clicks pass through except over the hot zones; card: always accepted),
//     touching the platform only when the wanted state differs from the one
//     last applied;
//   * reports the pointer inside the main hot zone ("dictate://cursor-pos"
//     every tick, "dictate://hover-enter" / "dictate://hover-leave" on the
//     edges) and shows the pointing hand while inside;
//   * while dictation mode is on, moves the pill to the display under the
//     pointer (unless the position lock is on) and samples the
//     Dock there (cursor::dock).
//
// One tick is `tick(app, state)`: tests drive the watcher step by step with
// their own `WatchState` and no sleeping. The thread holds only a weak handle
// to the application: it ends when the application is gone (each application
// starts its own).
//
// Pass-through applies run as tasks on the async runtime; at most one is in
// flight at a time (ticks that want a change while one runs start nothing;
// the next tick after it finishes starts another if still needed), so
// failures are retried once per tick without piling up.
//
// The cells are the app's own (`cells(app)`, sequentially consistent
// atomics). Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <variant>

#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "framework/window.hpp"

namespace korvale::cursor::watch {

struct WatchCells {
  // Written by the overlay (window::overlay), read by the watcher.
  std::atomic<bool> style_pill{false};
  // 0 = follow the hot zones (pill), 1 = always accept clicks (card, drag-out).
  std::atomic<uint8_t> click_through_override{0};
  // Dictation mode: the overlay is up, recording or waiting for a start. Set
  // by the overlay and the dictation, cleared by the overlay's hide; read by
  // the watcher, the dictation and the trackpad gesture.
  std::atomic<bool> overlay_up{false};

  // The watcher thread has been started.
  std::atomic<bool> started{false};
  // Last pass-through state applied successfully: 0 none yet, 1 accept, 2 pass through.
  std::atomic<uint8_t> click_through_applied{0};
  // An apply task is running.
  std::atomic<bool> apply_in_flight{false};
};

// The app's cells (made on first use).
WatchCells& cells(const fw::AppHandle& app);

inline constexpr uint8_t APPLIED_ACCEPT = 1;
inline constexpr uint8_t APPLIED_PASS_THROUGH = 2;

// The overlay window's label.
inline constexpr std::string_view OVERLAY_LABEL = "dictation-overlay";

// State kept by the watcher thread between ticks.
struct WatchState {
  struct Display {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    bool operator==(const Display&) const = default;
  };
  bool hover = false;                   // pointer inside the main zone, as last reported
  std::optional<Display> last_display;  // display the pill was last placed on
  bool dock_sampled = false;            // since dictation mode came on
  uint32_t tick_counter = 0;            // wraps
  int32_t last_dock_height = 0;
};

using ApplyTask = fw::JoinHandle<std::monostate>;

// What a tick started (for tests that wait for the apply to land).
struct TickOutcome {
  std::optional<ApplyTask> apply;
};

// One tick of the watch loop (without the sleep).
TickOutcome tick(const fw::AppHandle& app, WatchState& state);

// Starts the watcher thread once; later calls (while it runs) do nothing.
void start_pill_cursor_watch(const fw::AppHandle& app);

// Wanted pass-through: override 1 accepts; otherwise pass through exactly
// when the pointer is over no zone. Starts an apply task unless the wanted
// state is already applied or an apply is in flight; answers that task.
// A failed apply logs "[korvale cursor] click-through apply failed (retrying
// next tick): {}" and leaves `click_through_applied` as it was.
std::optional<ApplyTask> converge_click_through(const fw::AppHandle& app, bool over_zone);

// The monitor whose half-open rectangle holds the pointer (the overlay
// window's monitor list); nullopt when the window is missing or nothing can
// be read or no monitor holds it.
std::optional<fw::Monitor> monitor_under_cursor(const fw::AppHandle& app);

// Pill placement on `monitor`: physical width trunc(scale × 1000), the
// monitor's full height, centred horizontally (division truncating toward
// zero), top edge on the monitor's top. Failures are ignored.
void position_overlay_on_monitor(fw::Window& window, const fw::Monitor& monitor);

// The pill's physical frame on `monitor` (pure).
struct PillFrame {
  fw::PhysicalPosition position;
  fw::PhysicalSize size;
};
PillFrame pill_frame(const fw::Monitor& monitor);

}  // namespace korvale::cursor::watch
