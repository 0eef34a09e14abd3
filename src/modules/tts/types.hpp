// The loaded text-to-speech engine and its sessions.
#pragma once

#include <mutex>

namespace korvale::tts::types {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct TtsState {
  std::mutex mu;

  // Drops the resident model, if any. Nothing is resident until its engine lands.
  void unload() {}
};

}  // namespace korvale::tts::types
