#include "modules/account/auth/pairing.hpp"

#include <cstdlib>

#include <fmt/core.h>

#include "framework/process.hpp"
#include "framework/window.hpp"
#include "modules/account/api_client/api_client.hpp"
#include "modules/account/auth/session.hpp"
#include "platform/opener.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

namespace korvale::auth {

namespace {

struct CreatePairingResponse {
  std::string code;
  std::string expires_at;
  static constexpr std::string_view json_name = "CreatePairingResponse";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("code", &CreatePairingResponse::code),
      util::required("expires_at", &CreatePairingResponse::expires_at)};
};

struct PairingStatusResponse {
  std::string status;
  static constexpr std::string_view json_name = "PairingStatusResponse";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("status", &PairingStatusResponse::status)};
};

struct ExchangePairingResponse {
  AuthUser user;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;
  static constexpr std::string_view json_name = "ExchangePairingResponse";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("user", &ExchangePairingResponse::user),
      util::required("access_token", &ExchangePairingResponse::access_token),
      util::required("refresh_token", &ExchangePairingResponse::refresh_token),
      util::required("expires_at", &ExchangePairingResponse::expires_at)};
};

Json code_input(const std::string& code) {
  Json j = Json::object();
  j["code"] = code;
  return j;
}

}  // namespace

Json BeginSigninReply::to_json() const { return util::write_fields(*this); }

std::string frontend_url() {
  const char* v = std::getenv("KORVALE_FRONTEND_URL");
  if (v && fw::process::lossy_utf8(v) == v) return v;
  return std::string(kDefaultFrontendUrl);
}

std::string signin_page_url(std::string_view code) {
  return fmt::format("{}/auth/desktop?code={}", frontend_url(), api_client::percent_encode(code));
}

Result<void> open_in_browser(std::string_view url) {
  auto r = platform::opener::open_url(url);
  if (r) return {};
  const auto& e = r.error();
  if (e.kind == platform::opener::OpenError::Kind::Start) return fail(fmt::format("open browser: {}", e.detail));
  return fail(fmt::format("{} exited with {}", e.program_name, e.detail));
}

Result<BeginSigninReply> auth_begin_signin(const fw::AppHandle& app) {
  Json input = Json::object();
  input["device_label"] = std::string(kDeviceLabel);
  auto created =
      api_client::call_with_timeout<CreatePairingResponse>("auth.createDesktopPairing", input, std::nullopt,
                                                           api_client::kDefaultTimeout);
  if (!created) return fail(created.error().message);
  if (auto state = app.state<PairingState>()) {
    std::lock_guard lock(state->get().mu);
    state->get().code = created->code;
  }
  BeginSigninReply reply{created->code, signin_page_url(created->code)};
  // A failed opener keeps the code: a link or a manual exchange still signs in.
  if (auto opened = open_in_browser(reply.browser_url); !opened) return fail(opened.error());
  return reply;
}

Result<std::string> auth_pairing_status(std::string code) {
  auto status = api_client::call_query<PairingStatusResponse>("auth.getDesktopPairingStatus", code_input(code),
                                                              std::nullopt);
  if (!status) return fail(status.error().message);
  return std::move(status->status);
}

Result<void> exchange_pairing(const fw::AppHandle& app, const std::string& code) {
  auto state = app.state<PairingState>();
  if (!state) return fail("pairing state unavailable");
  {
    auto& s = state->get();
    std::lock_guard lock(s.mu);
    // No remembered pairing never matches, not even an empty code.
    if (!s.code || *s.code != code) return fail("This sign-in link wasn't started from this app.");
  }
  auto answer = api_client::call<ExchangePairingResponse>("auth.exchangeDesktopPairing", code_input(code), std::nullopt);
  if (!answer) return fail(answer.error().message);
  {
    // Forget the code, unless a newer pairing replaced it meanwhile.
    auto& s = state->get();
    std::lock_guard lock(s.mu);
    if (s.code == code) s.code.reset();
  }
  store_tokens(app, answer->access_token, answer->refresh_token, answer->user.to_text());
  app.emit("auth://signed-in", answer->user.to_json());
  if (auto main = app.window("main")) {
    (void)app.call_on_main([main] {
      (void)main->show();
      (void)main->set_focus();
    });
  }
  return {};
}

Result<void> auth_exchange_pairing(const fw::AppHandle& app, std::string code) {
  return exchange_pairing(app, std::string(util::trim_white_space(code)));
}

}  // namespace korvale::auth
