// The resident Whisper model.
#pragma once

#include <mutex>

namespace korvale::whisper::types {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct WhisperState {
  std::mutex mu;

  // Drops the resident model, if any. Nothing is resident until its engine lands.
  void unload() {}
};

}  // namespace korvale::whisper::types
