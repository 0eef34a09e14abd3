// The resident Nemotron model.
#pragma once

#include <mutex>

namespace korvale::nemotron::state {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct NemotronState {
  std::mutex mu;
};

}  // namespace korvale::nemotron::state
