#include "modules/auth/pairing.hpp"

namespace korvale::auth {

Result<void> exchange_pairing(const fw::AppHandle& app, const std::string& code) {
  auto state = app.state<PairingState>();
  if (!state) return fail("pairing state unavailable");
  {
    auto& s = state->get();
    std::lock_guard lock(s.mu);
    // No remembered pairing never matches, not even an empty code.
    if (!s.code || *s.code != code) return fail("This sign-in link wasn't started from this app.");
  }
  // The backend exchange belongs to the account client, which has not landed.
  return fail("auth.exchangeDesktopPairing is not available yet");
}

}  // namespace korvale::auth
