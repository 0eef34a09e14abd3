// Desktop sign-in by pairing code: the code this process started, and the
// exchange that completes a sign-in.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace korvale::auth {

// Managed state: the code of the most recent pairing this process created.
// Lives only in memory.
struct PairingState {
  std::mutex mu;
  std::optional<std::string> code;
};

// Completes a sign-in with `code`. Only the code this process started is
// accepted (byte-exact); anything else fails with
// "This sign-in link wasn't started from this app." and makes no request.
Result<void> exchange_pairing(const fw::AppHandle& app, const std::string& code);

}  // namespace korvale::auth
