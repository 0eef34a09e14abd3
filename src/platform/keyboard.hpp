// Synthetic keyboard input: key events posted into the system's input stream,
// as if typed on a keyboard, to whatever application has the focus.
//
// The shape follows what the typing code needs: a `Source` stands for one
// event source; it makes key events (a key code and down/up), each event gets
// its modifier flags, an optional text of at most `kMaxTextUnits` UTF-16 code
// units and a 32-bit user-data value, and is then posted. Making a source or
// an event can fail; posting cannot.
//
// On Linux the poster is the headless desktop: every posted event is recorded
// in order (read back through `platform::testing::keyboard`, or the IPC
// transport's "synthetic-events" input), and tests can make source or event
// creation fail. Process-wide and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

class Source {
 public:
  virtual ~Source() = default;
  // A new key event for `code`, with no flags, text or user data; nullopt
  // when the system cannot make one.
  virtual std::optional<KeyEvent> new_key_event(uint16_t code, bool down) = 0;
  // Posts the event at the system's input level.
  virtual void post(const KeyEvent& event) = 0;
};

// A new event source; nullptr when the system cannot make one.
std::unique_ptr<Source> new_source();

}  // namespace korvale::platform::keyboard
