// The running screen recording.
#pragma once

#include <mutex>

namespace korvale::screen_capture {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct ScreenCaptureState {
  std::mutex mu;
};

}  // namespace korvale::screen_capture
