// Whether the pill overlay keeps its display instead of following the pointer.
#pragma once

#include <atomic>
#include <memory>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::cursor::position {

// The app's lock: set by `cursor_set_position_locked`; read by the cursor
// watcher every tick.
std::atomic<bool>& locked(const fw::AppHandle& app);

// Command bodies (the calling window is taken and ignored).
Result<void> cursor_set_position_locked(const fw::AppHandle& app, std::shared_ptr<fw::Window> caller, bool locked);
Result<bool> cursor_get_position_locked(const fw::AppHandle& app, std::shared_ptr<fw::Window> caller);

}  // namespace korvale::cursor::position
