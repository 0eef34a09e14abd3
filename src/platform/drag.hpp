// Native file drags out of a window: a dragging session carrying one file
// reference per item, begun from a window's content view at the mouse.
//
// Coordinates are the window's own points with the y axis pointing up from
// the window's bottom edge (as the system's view coordinates are).
//
// On Linux no drag reaches another application: sessions are recorded, and
// tests and checks read them back (the "drags" platform input). Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace korvale::platform {

// The drag operations a source offers (a bit mask); copy is the one we offer.
inline constexpr uint64_t DRAG_OPERATION_COPY = 1;

struct DragItem {
  std::string url;  // the file URL's absolute string, the item's only type
  Rect frame;       // window points, y upward
  bool operator==(const DragItem&) const = default;
};

struct DragSession {
  std::string window;       // label of the window the drag began in
  std::vector<DragItem> items;
  Point mouse;              // the mouse-down location, window points, y upward
  uint64_t operation = 0;   // what the source offers, inside or outside the app
  bool operator==(const DragSession&) const = default;
};

class DragSessions {
 public:
  virtual ~DragSessions() = default;
  // Begins a session (answers once it has begun; the drop is not observed).
  virtual void begin(DragSession session) = 0;
  // Every session begun so far, oldest first.
  virtual std::vector<DragSession> recorded() const = 0;
};

// The process's drag facility.
DragSessions& drag_sessions();

namespace testing::drags {
// Forgets every recorded session.
void reset();
}  // namespace testing::drags

}  // namespace korvale::platform
