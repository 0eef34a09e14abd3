// Test hooks of the synthetic keyboard (process-wide): read back what was
// posted and make creation fail. A test that uses them calls `reset()` in its
// fixture's SetUp. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "util/result.hpp"
#include "platform/keyboard.hpp"

namespace korvale::platform::testing::keyboard {

// No events recorded, every creation works, creation counters at zero.
void reset();

// The events posted since the last reset or clear, in posting order.
std::vector<platform::keyboard::KeyEvent> posted();
void clear_posted();

// Makes the next `count` source creations fail.
void fail_sources(size_t count);
// Makes the key-event creation with this 0-based index (counted from the last
// reset over every source) fail once; nullopt: none fails.
void fail_event_at(std::optional<size_t> index);
// Key events created so far (failed ones included).
size_t events_created();

// [{code, down, flags, text, own}] of the posted events; `text` is UTF-8 (a
// lone surrogate becomes U+FFFD), `own` whether the marker is set.
Json posted_json();

}  // namespace korvale::platform::testing::keyboard
