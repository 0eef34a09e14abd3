// The cloud copy of boards on the account backend.
//
// Entry points: `push` after a save, rename or restore, `remove` after a
// delete, `push_all` when the setting is switched on. Callers start them as
// detached tasks through the spawn_ forms and never wait. Thread-safe.
//
// Not yet built: push and remove do no network work yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/app.hpp"

namespace korvale::board::sync {

// Number of `push_all` runs started by `spawn_push_all` in this process,
// counted when the task is spawned.
inline std::atomic<std::uint64_t> PUSH_ALL_STARTED{0};

// Sends the board's current metadata and scene. Never fails.
void push(const fw::AppHandle& app, const std::string& id);
// Asks the backend to drop its copy of the board. Never fails.
void remove(const fw::AppHandle& app, const std::string& id);

// Pushes every board in listing order, each push awaited before the next; a
// listing error ends it silently, push failures are the push's own concern.
void push_all(const fw::AppHandle& app);

// Start the operations above as detached tasks; return at once.
void spawn_push(const fw::AppHandle& app, std::string id);
void spawn_remove(const fw::AppHandle& app, std::string id);
void spawn_push_all(const fw::AppHandle& app);

}  // namespace korvale::board::sync
