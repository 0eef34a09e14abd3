// The sign-in pairing this application started.
#pragma once

#include <mutex>

namespace korvale::auth {

// Managed state (one instance per application, registered empty at start-up).
// Its owner fills in what it holds; until then it holds nothing.
struct PairingState {
  std::mutex mu;
};

}  // namespace korvale::auth
