// Switching remote hosting on and off: the one running session, starting it
// once this machine is registered, stopping it, and the start-up hook.
//
// `SESSION` holds at most one running session. Starting holds its lock for
// the whole start (up to 15 s while the display thread comes up), so
// concurrent starts from the start-up hook, the heartbeat and the commands
// start one session at most; stopping holds it only to take the handle out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/remote/session_loop.hpp"

namespace korvale::remote::commands {

// The running session. A start runs outside the lock: `starting` marks it,
// and later starts and stops wait on `idle` for it, so a stop always finds
// the session a start built. `stops` counts the stops: a start made for a
// registration that a stop overtook starts nothing, and one that the
// application's end overtook stops what it built.
struct SessionCell {
  std::mutex mu;
  std::condition_variable_any idle;
  std::unique_ptr<session::SessionHandle> handle;
  bool starting = false;
  std::uint64_t stops = 0;
};
// The app's session cell.
SessionCell& session_cell(const fw::AppHandle& app);

// Stops and drops the app's session, if any; registered to run when the app's
// run ends, so the session's threads are joined by the runtime's drain.
void end_session(const fw::AppHandle& app);

// How many stops the app has seen; a start given this count starts nothing
// once another stop came.
std::uint64_t stops_so_far(const fw::AppHandle& app);

// The signalling base: KORVALE_HUB_URL when set, else the built-in backend
// origin (the procedure calls' KORVALE_BACKEND_URL never applies to it).
std::string hub_base_url();

// Starts hosting with this machine's device id; "not signed in" without a
// session. Runs the start on the blocking pool.
// With `unless_stopped_since` (a count of `stops_so_far`), nothing starts
// when a stop came after that count was taken.
Result<void> start_hosting(const fw::AppHandle& app, const std::string& device_id,
                           std::optional<std::uint64_t> unless_stopped_since = std::nullopt);
// Starts a session unless one runs (or a stop came since
// `unless_stopped_since`); blocks up to 15 s.
Result<void> remote_start(const fw::AppHandle& app, std::string base_url, std::string token, std::string device_id,
                          bool follow_cursor, bool share_audio,
                          std::optional<std::uint64_t> unless_stopped_since = std::nullopt);
// Stops the running session (if any), hides the consent window, lets the
// machine sleep and resets the status block. A start under way is waited
// for and then stopped, and the session's threads have ended before the
// status block is reset, so nothing of it writes there afterwards.
Result<void> remote_stop(const fw::AppHandle& app);
// This machine's outgoing interface address, "0.0.0.0" when none. The probe
// address is KORVALE_REMOTE_PROBE ("host:port") when set.
std::string local_ip();

// Command bodies.
Result<void> remote_set_enabled(const fw::AppHandle& app, bool enabled);
Result<void> remote_display_set_paused(std::uint32_t ordinal, bool paused);

// The start-up hook's work (run as a task by host_app::spawn_startup).
void startup(const fw::AppHandle& app);

}  // namespace korvale::remote::commands
