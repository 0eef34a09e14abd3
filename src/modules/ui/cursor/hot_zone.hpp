// The overlay's hot zones: the parts of the dictation overlay that take
// clicks, declared by the front end in logical points relative to the
// overlay's outer top-left corner.
//
// Two cells per app, each an optional rectangle behind its own mutex: `main`
// (clicks accepted, pointer tracked) and `hud` (clicks accepted, no
// tracking). Writers hold the mutex only to store; the cursor watcher reads a
// copy. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::cursor::hot_zone {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// A rectangle cell.
class ZoneCell {
 public:
  void set(std::optional<Rect> r) {
    std::lock_guard lock(mu_);
    rect_ = r;
  }
  std::optional<Rect> get() const {
    std::lock_guard lock(mu_);
    return rect_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Rect> rect_;
};

struct Zones {
  ZoneCell main;
  ZoneCell hud;
};

// The app's zones (made on first use).
Zones& zones(const fw::AppHandle& app);

// Whether the zone holds the physical pointer (px, py) for an overlay whose
// outer top-left is (wx, wy) physical at scale s:
//   wx + s·x <= px < wx + s·x + s·w  and  wy + s·y <= py < wy + s·y + s·h.
// The right and bottom edges lie outside; NaN lies nowhere.
bool contains(const Rect& zone, double wx, double wy, double s, double px, double py);

// Command bodies: any window may set or clear either zone (the calling window
// is taken and ignored).
Result<void> cursor_set_hot_zone(const fw::AppHandle& app, std::shared_ptr<fw::Window> caller, double x, double y,
                                 double w, double h);
Result<void> cursor_clear_hot_zone(const fw::AppHandle& app, std::shared_ptr<fw::Window> caller);
Result<void> cursor_set_hud_hot_zone(const fw::AppHandle& app, std::shared_ptr<fw::Window> caller, double x, double y,
                                     double w, double h);
Result<void> cursor_clear_hud_hot_zone(const fw::AppHandle& app, std::shared_ptr<fw::Window> caller);

}  // namespace korvale::cursor::hot_zone
