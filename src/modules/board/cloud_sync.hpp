// The cloud copy of boards: pushing every board to the account backend.
//
// Only the entry point used by a settings save exists so far: it records the
// request and runs `push_all` as a detached task. The copy itself (listing
// the boards and pushing each in turn) comes with the board store.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/app.hpp"

namespace korvale::board::sync {

// Number of `push_all` runs started by `spawn_push_all` in this process,
// counted when the task is spawned.
inline std::atomic<std::uint64_t> PUSH_ALL_STARTED{0};

// Pushes every board in listing order, each push awaited before the next; a
// listing error ends it silently, push failures are the push's own concern.
// Not yet built: it does no network work.
void push_all(const fw::AppHandle& app);

// Starts `push_all` as a detached task on the app's runtime; returns at once.
void spawn_push_all(const fw::AppHandle& app);

}  // namespace korvale::board::sync
