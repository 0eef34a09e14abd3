// The resident Parakeet recognizer.
#pragma once

#include <mutex>

namespace korvale::parakeet::state {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct ParakeetState {
  std::mutex mu;
};

}  // namespace korvale::parakeet::state
