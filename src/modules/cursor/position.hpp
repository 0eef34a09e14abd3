// Whether the pill overlay keeps its display instead of following the pointer.
#pragma once

#include <atomic>
#include <memory>

#include "framework/result.hpp"

namespace korvale::fw {
class Window;
}

namespace korvale::cursor::position {

// Set by `cursor_set_position_locked`; read by the cursor watcher every tick.
inline std::atomic<bool> POSITION_LOCKED{false};

// Command bodies (the calling window is taken and ignored).
Result<void> cursor_set_position_locked(std::shared_ptr<fw::Window> caller, bool locked);
Result<bool> cursor_get_position_locked(std::shared_ptr<fw::Window> caller);

}  // namespace korvale::cursor::position
