// The on-screen region picker: one picker window per display, a pending pick
// that the pickers' page answers with `region_pick_anchor` and
// `region_pick_complete` (or abandons with `region_pick_cancel` / Escape), and
// the result in global logical points (top-left origin, y downward).
//
// Picker windows: "region-picker" covers the first monitor of the framework's
// list (it is configured and made a panel at start-up); the monitor at index
// i ≥ 1 gets "region-picker-{i}", created on first use and kept for reuse.
//
// Thread-safety: `RegionPickerState` guards its pending pick with `mu`, held
// only for short sections (never across a window operation or a wait). The
// commands run on the main thread; `pick` / `begin_pick` may run anywhere
// (on the main thread its wait keeps the main loop running).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/sync.hpp"

namespace korvale::region_picker {

inline constexpr std::string_view PICKER_LABEL = "region-picker";
inline constexpr int64_t PICKER_LEVEL = 101;
inline constexpr std::string_view ESCAPE_SHORTCUT = "Escape";

// A picked region in global logical points.
struct Region {
  std::optional<uint32_t> display;  // 1-based display holding the centre
  int32_t x = 0, y = 0;             // top-left corner, rounded
  uint32_t width = 0, height = 0;   // rounded, never negative
  bool operator==(const Region&) const = default;
  // {"display": n|null, "x", "y", "width", "height"}
  Json to_json() const;
};

// The pick that waits for its answer.
struct Pending {
  fw::OneShotSender<std::optional<Region>> reply;
  std::optional<std::pair<double, double>> anchor;  // first corner, logical
  std::vector<std::string> labels;                  // pickers shown, display order
  uint64_t id = 0;                                  // which pick (see PickHandle)
};

// Managed state (one instance per application, registered empty at start-up).
struct RegionPickerState {
  std::mutex mu;
  std::optional<Pending> pending;  // guarded by mu; at most one pick at a time
  uint64_t next_id = 1;            // guarded by mu
};

// A started pick. `wait` answers the region (or none: cancelled). Dropping the
// handle before an answer arrived abandons the pick: when it is still the
// pending one it is taken out and its pickers are hidden, exactly like a
// cancel, so a caller that went away never blocks later picks. Move-only.
class PickHandle {
 public:
  PickHandle(fw::AppHandle app, uint64_t id, fw::OneShotReceiver<std::optional<Region>> rx);
  PickHandle(PickHandle&& other) noexcept;
  PickHandle& operator=(PickHandle&&) = delete;
  PickHandle(const PickHandle&) = delete;
  ~PickHandle();

  // Blocks until the pick is answered. Error "region pick channel closed: {}"
  // when its sending end went away without an answer.
  Result<std::optional<Region>> wait();

 private:
  std::optional<fw::AppHandle> app_;
  uint64_t id_ = 0;
  fw::OneShotReceiver<std::optional<Region>> rx_;
  bool done_ = false;
};

// Arranges one picker per monitor, makes the pick pending, registers Escape
// and shows the pickers. Errors (no picker shown, Escape not registered):
// "window region-picker not found", "available_monitors: {}", "no monitors
// available", "create {}: {}", "a region pick is already in progress".
Result<PickHandle> begin_pick(const fw::AppHandle& app);

// `begin_pick` then `wait`.
Result<std::optional<Region>> pick(const fw::AppHandle& app);

// The three commands. They never fail.
// Anchor: the pending pick's first corner becomes the pointer position.
void region_pick_anchor(const fw::AppHandle& app, RegionPickerState& state);
// Complete: answers the pending pick with the region between its anchor and
// the pointer (none without an anchor or pointer), then hides its pickers.
void region_pick_complete(const fw::AppHandle& app, RegionPickerState& state);
// Cancel: answers the pending pick with none, then hides its pickers.
void region_pick_cancel(const fw::AppHandle& app, RegionPickerState& state);

// Orders out the pickers of `labels` that exist, then unregisters Escape
// (also for an empty list).
void hide_all_pickers(const fw::AppHandle& app, const std::vector<std::string>& labels);
// Orders out every window whose label begins with "region-picker"; touches
// neither the pending pick nor Escape.
void ensure_pickers_hidden(const fw::AppHandle& app);

// -- Pure helpers -------------------------------------------------------------

// "region-picker" for index 0, "region-picker-{i}" otherwise.
std::string picker_label(size_t index);
// The region between two corners, with the display that holds its centre.
Region region_between(double ax, double ay, double cx, double cy);

// -- Escape -------------------------------------------------------------------
// The temporary global shortcut of a pick. `on_pressed` runs when Escape is
// pressed (not released). Errors are the shortcut layer's texts.
Result<void> register_escape(const fw::AppHandle& app, std::function<void()> on_pressed);
void unregister_escape(const fw::AppHandle& app);

}  // namespace korvale::region_picker
