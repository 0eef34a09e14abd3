// The resident local language model and its download.
#pragma once

#include <mutex>

namespace korvale::local_llm::download {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct LocalLlmState {
  std::mutex mu;

  // Drops the resident model, if any. Nothing is resident until its engine lands.
  void unload() {}
};

}  // namespace korvale::local_llm::download
