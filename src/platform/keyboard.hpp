// Synthetic input: key, mouse, scroll and gesture events posted into the
// system's input stream, as if they came from a keyboard, mouse or trackpad,
// to whatever application they reach; and the pointer's position.
//
// The shape follows what the typing code needs: a `Source` stands for one
// event source; it makes key events (a key code and down/up), each event gets
// its modifier flags, an optional text of at most `kMaxTextUnits` UTF-16 code
// units and a 32-bit user-data value, and is then posted. Making a source or
// an event can fail; posting cannot. A source also makes mouse events (a type,
// a global point and a button) and scroll events (two wheels, in pixels).
// Gesture events are built from an empty event (no source) whose integer and
// double fields are set one by one, and are posted at the session level.
//
// On Linux the poster is the headless desktop: every posted event is recorded
// in order (read back through `platform::testing::keyboard`, or the IPC
// transport's "synthetic-events" input), and tests can make source or event
// creation fail. Posted mouse events move the desktop's pointer to their
// point, as does a warp; scroll events happen at the pointer. Process-wide
// and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace korvale::platform::keyboard {

// The user-data value that marks every event this program posts, so that its
// own key and click watchers recognise and skip them.
inline constexpr uint32_t kOwnEventMarker = 0x4B525631;  // "KRV1"

// At most this many UTF-16 code units travel in one event.
inline constexpr size_t kMaxTextUnits = 16;

// Modifier flag bits.
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;

// One key event before it is posted.
struct KeyEvent {
  uint16_t code = 0;
  bool down = true;
  uint64_t flags = 0;
  std::u16string text;     // at most kMaxTextUnits units (longer texts are cut)
  uint32_t user_data = 0;  // kOwnEventMarker for our own events
};

// One mouse event before it is posted (types as CoreGraphics numbers them:
// 1 left down, 2 left up, 3 right down, 4 right up, 5 moved, 6 left dragged,
// 7 right dragged, 25 other down, 26 other up, 27 other dragged).
struct MouseEvent {
  uint32_t type = 5;
  uint32_t button = 0;  // 0 left, 1 right, 2 other
  Point location;       // global logical point
  uint64_t flags = 0;
  std::optional<int64_t> click_state;  // the click-state field, when set
  uint32_t user_data = 0;
};

// One scroll-wheel event in pixel units with two wheels (1 vertical, 2
// horizontal), posted at the pointer.
struct ScrollEvent {
  int32_t wheel1 = 0, wheel2 = 0;
  bool continuous = false;  // the continuous field (88)
  int64_t phase = 0;        // the scroll-phase field (99): 1 began, 2 changed, 4 ended
  uint64_t flags = 0;
  uint32_t user_data = 0;
  Point location;  // where it happened (filled in when posted)
};

// An empty event whose numbered fields are set one by one (the gesture
// events of a trackpad swipe). Field 42 is the source user data: the marker.
struct FieldEvent {
  std::vector<std::pair<uint32_t, int64_t>> integers;  // in the order set
  std::vector<std::pair<uint32_t, double>> doubles;
  void set_integer(uint32_t field, int64_t value) { integers.emplace_back(field, value); }
  void set_double(uint32_t field, double value) { doubles.emplace_back(field, value); }
};

// Where an event enters the input stream.
enum class Tap { Hid = 0, Session = 1 };

inline constexpr uint32_t kFieldUserData = 42;

class Source {
 public:
  virtual ~Source() = default;
  // A new key event for `code`, with no flags, text or user data; nullopt
  // when the system cannot make one.
  virtual std::optional<KeyEvent> new_key_event(uint16_t code, bool down) = 0;
  // Posts the event at the system's input level.
  virtual void post(const KeyEvent& event) = 0;

  // A new mouse event (no flags, click state or user data); nullopt when the
  // system cannot make one.
  virtual std::optional<MouseEvent> new_mouse_event(uint32_t type, Point location, uint32_t button) = 0;
  // A new two-wheel pixel scroll event; nullopt when the system cannot make one.
  virtual std::optional<ScrollEvent> new_scroll_event(int32_t wheel1, int32_t wheel2) = 0;
  // Post at the HID level.
  virtual void post(const MouseEvent& event) = 0;
  virtual void post(const ScrollEvent& event) = 0;
};

// A new event source; nullptr when the system cannot make one.
std::unique_ptr<Source> new_source();

// An empty event without a source; nullopt when the system cannot make one.
std::optional<FieldEvent> new_empty_event();
// Posts a field event at `tap`.
void post(const FieldEvent& event, Tap tap);

// The pointer's global position, read from a new empty event; nullopt when
// none can be made.
std::optional<Point> pointer_location();
// Moves the pointer to a global point without posting an event.
void warp_pointer(Point location);

}  // namespace korvale::platform::keyboard
