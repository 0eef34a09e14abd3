// The running screen recording.
#pragma once

#include <mutex>
#include <optional>
#include <sys/types.h>

namespace korvale::screen_capture {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct ScreenCaptureState {
  std::mutex mu;
  std::optional<pid_t> pid;  // the running screen-recording child

  std::optional<pid_t> current_pid() {
    std::lock_guard lock(mu);
    return pid;
  }
};

}  // namespace korvale::screen_capture
