// The two-stage exit: the first exit request lets the board editor save, the
// second lets the run end after `finish`.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "framework/app.hpp"

namespace korvale::shutdown {

// The exit's flags, one set per app; never cleared.
struct ExitFlags {
  // From the first exit request on.
  std::atomic<bool> flushed_on_exit{false};
  // Once any exit request carried the restart code.
  std::atomic<bool> restart_requested{false};
};

// The app's flags (made on first use).
ExitFlags& flags(const fw::AppHandle& app);

// Waits for the old process ($1) to end, then opens the target ($0) anew.
inline constexpr const char* RELAUNCH_SCRIPT =
    "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
    "/usr/bin/open -n \"$0\" 2>/dev/null || \"$0\"";

// What a relaunch opens: the application bundle around the executable when it
// sits in "<name>.app/Contents/MacOS", else the executable itself.
std::filesystem::path relaunch_target(const std::filesystem::path& executable);

// Every shutdown step except the final process exit, in order; failures are
// ignored. Runs on the main thread.
void run_steps(const fw::AppHandle& app);

// `run_steps`, then the socket file goes and the process ends with status 0
// (`AppHandle::end_process`: every wait is stopped, the children still
// running are ended, the drain is bounded). Does not return.
[[noreturn]] void finish(const fw::AppHandle& app);

// The run-event handler: two-stage exit and Reopen.
void on_run_event(const fw::AppHandle& app, fw::RunEvent& ev);

// The body of `app_quit`: asks for an exit with code 0.
void app_quit(const fw::AppHandle& app);

}  // namespace korvale::shutdown
