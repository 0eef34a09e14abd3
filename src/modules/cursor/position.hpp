// Whether the pill overlay keeps its display instead of following the pointer.
#pragma once

#include <atomic>

namespace korvale::cursor::position {

// Set by `cursor_set_position_locked`; read by the cursor watcher every tick.
inline std::atomic<bool> POSITION_LOCKED{false};

}  // namespace korvale::cursor::position
