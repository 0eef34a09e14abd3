// Who may reach this machine: the pairing QR code a phone scans, and the
// consent window that asks the user whether a paired phone may connect.
//
// Events of the consent window go to the window "remote-consent" only. A
// successful approval (a decision to approve, or connect-now) is noted with
// its time, in the application's state, for the session's offer check; a
// refusal clears the note.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::consent {

inline constexpr std::string_view kWindow = "remote-consent";

// The hub's request for the user's consent, as the consent window receives it.
using ConsentRequest = protocol::frames::ConsentRequest;

// Shows the consent window and sends it the request.
void request(const fw::AppHandle& app, const ConsentRequest& req);
// Hides the consent window and tells it the request is over.
void clear(const fw::AppHandle& app);

// When the user last approved a connection to `app` (none after a refusal).
std::optional<std::chrono::steady_clock::time_point> last_approval(const fw::AppHandle& app);
void forget_approval(const fw::AppHandle& app);

namespace testing {
// Notes an approval to `app` now, as a successful decision does.
void approve_now(const fw::AppHandle& app);
}  // namespace testing

// The QR code of `text`: rows of dark (true) modules, no quiet zone.
Result<std::vector<std::vector<bool>>> qr_modules(const std::string& text);

// Command bodies.
Result<Json> remote_qr_get(const fw::AppHandle& app);
Result<void> remote_consent_decide(const fw::AppHandle& app, std::string pairing_id, bool approve);
Result<void> remote_connect_now(const fw::AppHandle& app, std::string pairing_id);

}  // namespace korvale::remote::consent
