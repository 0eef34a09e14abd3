// The one live streaming recognition.
#pragma once

#include <mutex>

namespace korvale::nemotron::stream {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct NemotronStreamState {
  std::mutex mu;
};

}  // namespace korvale::nemotron::stream
