// Dock height sampling for the pill overlay, and the display queries of the
// cursor module.
//
// While dictation mode is on, the cursor watcher runs `sample_dock_for_pill`
// on its sampling ticks: it finds the display that holds the pill, measures
// the Dock there from the system's window list (the Dock's layer-20 windows)
// and from the screen's visible frame, emits "dictate://dock-height"
// {"height": n} when the rounded height is new (or on the first pass), and
// "dictate://dock-debug" with the full measurement on every pass.
//
// Units: monitors and window positions are the framework's physical pixels;
// a monitor's logical rectangle is its position and size divided by its own
// scale. The window list and screens are logical points, top-left origin;
// the debug report gives screen frames in the native bottom-left form.
//
// Every platform failure degrades to a neutral number (no window list: 0;
// no matching screen or an unanswered main thread: 0; no snapshot: an empty
// list). Screen queries run on the main thread with bounded waits (1 s for
// the visible frame and the snapshot, 500 ms for `cursor_has_multi_display`).
// Thread-safe; meant for the watcher thread and runtime tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "platform/desktop.hpp"

namespace korvale::cursor::dock {

// What the Dock takes at the bottom of one display, in points.
struct DockSample {
  double height = 0;             // the height to report
  double raw_dock_window = 0;    // tallest Dock window at the display's bottom (0..200)
  double raw_visible_frame = 0;  // frame bottom to visible-frame bottom, 0 when unmeasured
  double raw_reveal = 0;         // 80 when the pointer is in the reveal band, else 0
  bool no_dock_window = true;    // raw_dock_window <= 0
};

// One attached screen as the debug report shows it.
struct DebugScreenEntry {
  platform::Rect frame;    // native frame, bottom-left origin
  platform::Rect visible;  // native visible frame
  double top_left_x = 0, top_left_y = 0;
  bool matches = false;    // this screen is the pill's display
};

// -- Pure rules (exposed for tests) ------------------------------------------

// The monitor's logical rectangle.
platform::Rect logical_rect(const fw::Monitor& m);
// Tallest "Dock" window of layer 20 whose horizontal centre lies on the
// monitor (edges included) and whose bottom is within 2 points of the
// monitor's bottom; each height limited to 0..200; 0 when none.
double dock_window_height_in(const std::vector<platform::WindowInfo>& windows, const fw::Monitor& m);
// The visible-frame gap of the first screen matching `target` (logical
// rectangle; within 1.5 points in position and 2 in size), at least 0;
// nullopt when no screen matches.
std::optional<double> visible_frame_gap(const std::vector<platform::Screen>& screens, const platform::Rect& target);
// 80 when bottom - 24 <= pointer_logical_y <= bottom + 4, else 0.
double reveal_for(const fw::Monitor& m, double pointer_logical_y);
// The sample from its measurements.
DockSample make_sample(double raw_dock_window, double raw_visible_frame, double raw_reveal);
// One entry per screen, in the screens' order.
std::vector<DebugScreenEntry> debug_screens(const std::vector<platform::Screen>& screens,
                                            const platform::Rect& target);
// More than one screen wider and taller than 100 points (strictly).
bool multi_display(const std::vector<platform::Screen>& screens);
// To the nearest integer, halves away from zero, saturated to 32 bits.
int32_t round_height(double height);
// {"x", "y", "w", "h", "scale"} of a monitor record.
Json monitor_json(const fw::Monitor& m);
Json screen_entry_json(const DebugScreenEntry& e);

// -- Operations ---------------------------------------------------------------

double dock_window_height_for_monitor(const fw::Monitor& monitor);
DockSample effective_dock_sample_for_monitor(const fw::AppHandle& app, const fw::Monitor& monitor,
                                             double pointer_logical_y);
std::vector<DebugScreenEntry> debug_screens_snapshot(const fw::AppHandle& app, const fw::Monitor& monitor);

struct PassResult {
  bool found = false;       // the pill's display was found (the Dock counts as sampled)
  int32_t last_height = 0;  // the height last emitted
};
// One sampling pass for the watcher. `pointer` is physical; `first` forces
// "dictate://dock-height" out even when the height did not change.
PassResult sample_dock_for_pill(const fw::AppHandle& app, const fw::Window& window, fw::PhysicalPoint pointer,
                                bool first, int32_t last_height);

// IPC command `cursor_has_multi_display`: never fails; false when the main
// thread does not answer within 500 ms.
Result<bool> cursor_has_multi_display(const fw::AppHandle& app);

}  // namespace korvale::cursor::dock
