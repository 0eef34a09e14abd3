// Microphone capture state.
#pragma once

#include <mutex>

namespace korvale::audio::recording {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct AudioState {
  std::mutex mu;
};

}  // namespace korvale::audio::recording
