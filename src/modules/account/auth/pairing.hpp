// Desktop sign-in by pairing code. `auth_begin_signin` asks the backend for a
// pairing code, remembers it in `PairingState` and opens the web site's sign-in
// page for it; the approved pairing comes back as a sign-in link (see
// deep_links.hpp) or through `auth_exchange_pairing`, and both end in
// `exchange_pairing`, which accepts only the remembered code, trades it for a
// session, emits "auth://signed-in" (the user) and shows the main window.
//
// None of these backend calls carries a bearer token. All block on network
// work: call from runtime workers.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "util/json_fields.hpp"

namespace korvale::auth {

// Managed state: the code of the most recent pairing this process created.
// Lives only in memory.
struct PairingState {
  std::mutex mu;
  std::optional<std::string> code;
};

// The label sent with a new pairing.
inline constexpr std::string_view kDeviceLabel = "Korvale Desktop (Linux)";
// The built-in web site, when KORVALE_FRONTEND_URL is not set.
inline constexpr std::string_view kDefaultFrontendUrl = "https://korvale.app";

// KORVALE_FRONTEND_URL verbatim when set, else the built-in web site.
std::string frontend_url();

// The sign-in page for `code`: "{frontend}/auth/desktop?code={percent-encoded}".
std::string signin_page_url(std::string_view code);

// Opens `url` with the process's opener. Errors: "open browser: {reason}",
// "{program} exited with {status}".
Result<void> open_in_browser(std::string_view url);

// Completes a sign-in with `code`. Only the code this process started is
// accepted (byte-exact); anything else fails with
// "This sign-in link wasn't started from this app." and makes no request.
Result<void> exchange_pairing(const fw::AppHandle& app, const std::string& code);

// Reply of `auth_begin_signin`.
struct BeginSigninReply {
  std::string code;
  std::string browser_url;
  static constexpr auto json_fields = std::tuple{
      util::required("code", &BeginSigninReply::code),
      util::required("browser_url", &BeginSigninReply::browser_url)};
  Json to_json() const;
  bool operator==(const BeginSigninReply&) const = default;
};

// Command bodies.
Result<BeginSigninReply> auth_begin_signin(const fw::AppHandle& app);
Result<std::string> auth_pairing_status(std::string code);
Result<void> auth_exchange_pairing(const fw::AppHandle& app, std::string code);

}  // namespace korvale::auth
