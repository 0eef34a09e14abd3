// Audio output.
#pragma once

#include <mutex>

namespace korvale::audio::playback {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct PlaybackState {
  std::mutex mu;
};

}  // namespace korvale::audio::playback
