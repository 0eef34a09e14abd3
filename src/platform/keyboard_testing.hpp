// Test hooks of the synthetic keyboard (process-wide): read back what was
// posted and make creation fail. A test that uses them calls `reset()` in its
// fixture's SetUp. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "util/result.hpp"
#include "platform/keyboard.hpp"

namespace korvale::platform::testing::keyboard {

// No events recorded, every creation works, creation counters at zero.
void reset();

// The key events posted since the last reset or clear, in posting order.
std::vector<platform::keyboard::KeyEvent> posted();
void clear_posted();

// Every event posted since the last reset or clear (keys, mouse, scroll and
// field events), in posting order, with the level it was posted at.
struct Posted {
  std::variant<platform::keyboard::KeyEvent, platform::keyboard::MouseEvent, platform::keyboard::ScrollEvent,
               platform::keyboard::FieldEvent>
      event;
  platform::keyboard::Tap tap = platform::keyboard::Tap::Hid;
};
std::vector<Posted> posted_all();
// The pointer warps made since the last reset or clear.
std::vector<Point> warps();

// Makes the next `count` empty-event creations fail (gesture events).
void fail_empty_events(size_t count);
// Makes the next `count` pointer readings fail (no event to read it from).
void fail_pointer_reads(size_t count);

// Makes the next `count` source creations fail.
void fail_sources(size_t count);
// Makes the key-event creation with this 0-based index (counted from the last
// reset over every source) fail once; nullopt: none fails.
void fail_event_at(std::optional<size_t> index);
// Key, mouse and scroll events created so far (failed ones included); the
// index of `fail_event_at` counts them all.
size_t events_created();

// [{code, down, flags, text, own}] of the posted events; `text` is UTF-8 (a
// lone surrogate becomes U+FFFD), `own` whether the marker is set.
Json posted_json();
// Every posted event as JSON: keys as above with "kind": "key"; {"kind":
// "mouse", type, button, x, y, flags, click_state (null when unset), own};
// {"kind": "scroll", wheel1, wheel2, continuous, phase, flags, own};
// {"kind": "fields", integers: {"field": value}, doubles: {...}, tap}.
Json posted_all_json();

}  // namespace korvale::platform::testing::keyboard
