// The process-wide opinion of whether the backend and network services can be
// reached. Every backend call and download reports what it just experienced
// with `set_online`; the flag follows the latest report. Changes are announced
// as "net://changed" once the application handle has been registered.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/app.hpp"
#include "framework/once_cell.hpp"

namespace korvale::net_state {

struct NetState {
  bool is_online = true;
  int64_t last_changed_at_ms = 0;
  Json to_json() const;
};

// True at start; read directly (no lock) by cloud features.
inline std::atomic<bool> IS_ONLINE{true};
// Wall-clock milliseconds since the Unix epoch of the last change; 0 at start.
inline std::atomic<int64_t> LAST_CHANGED_AT_MS{0};
// Filled once by the setup step; changes before that are recorded, not announced.
// Weak: the cell never keeps the application alive.
inline fw::OnceCell<fw::WeakAppHandle> APP_HANDLE;

// Records a report (true: a server answered). Thread-safe; never fails.
void set_online(bool online);

NetState current();

// The body of `net_state_get`.
NetState net_state_get();

// Puts the cells back to their start values (tests only).
void reset_for_tests();

}  // namespace korvale::net_state
