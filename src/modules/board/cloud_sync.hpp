// The cloud copy of boards on the account backend: one-way, best effort.
//
// With the setting `board_cloud_sync` on and a signed-in session, `push`
// sends the whole board ("board.upsert": id, title, the scene text as a
// string, element count, version, and updated_at as a UTC date), `remove`
// asks the backend to drop it ("board.remove"), and `push_all` pushes every
// board, newest first, one at a time. Callers start them as detached tasks
// (the spawn_ forms) and never wait.
//
// Calls go through `api_client::call` (POST, 5 s over the whole exchange)
// with the session's access token; there is no retry and no token refresh.
// A failed call writes one line to standard error, "board sync: {}" or
// "board sync remove: {}"; everything that ends a push before the call (the
// setting off, signed out, an unreadable board) is silent. A push reads the
// metadata and the scene under the board's save lock, so both come from the
// same save. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "framework/app.hpp"

namespace korvale::board::sync {

inline constexpr std::chrono::milliseconds CALL_TIMEOUT{5000};

// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds (proleptic Gregorian, UTC).
std::string utc_timestamp(std::uint64_t unix_secs);

// Sends the board's current metadata and scene. Never fails. `timeout`
// exists for tests; callers keep the default.
void push(const fw::AppHandle& app, const std::string& id, std::chrono::milliseconds timeout = CALL_TIMEOUT);
// Asks the backend to drop its copy, whether or not it ever had one.
void remove(const fw::AppHandle& app, const std::string& id, std::chrono::milliseconds timeout = CALL_TIMEOUT);
// Pushes every board in listing order, each push awaited before the next; a
// listing error ends it silently.
void push_all(const fw::AppHandle& app);

// Start the operations above as detached tasks; return at once.
void spawn_push(const fw::AppHandle& app, std::string id);
void spawn_remove(const fw::AppHandle& app, std::string id);
void spawn_push_all(const fw::AppHandle& app);

}  // namespace korvale::board::sync
