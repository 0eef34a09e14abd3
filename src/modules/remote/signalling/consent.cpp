#include "modules/remote/signalling/consent.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "modules/account/api_client/api_client.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/remote/status.hpp"
#include "util/json_fields.hpp"

namespace korvale::remote::consent {

namespace {

// The application's last approval.
struct Approval {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> at;
};

void note_approval(const fw::AppHandle& app, bool approved) {
  auto& a = app.state_or_default<Approval>();
  std::lock_guard lock(a.mu);
  if (approved) a.at = std::chrono::steady_clock::now();
  else a.at.reset();
}

void hide_window(const fw::AppHandle& app) {
  if (auto w = app.window(kWindow)) (void)w->hide();
}

struct HostPairingOutput {
  std::string token, expires_at;
  static constexpr std::string_view json_name = "HostPairingOutput";
  static constexpr auto json_fields = std::tuple{
      util::required("token", &HostPairingOutput::token),
      util::required("expires_at", &HostPairingOutput::expires_at)};
};
struct DecisionOutput {
  std::string status;
  static constexpr std::string_view json_name = "DecisionOutput";
  static constexpr auto json_fields = std::tuple{util::required("status", &DecisionOutput::status)};
};
struct ConnectNowOutput {
  std::string session_id, device_id;
  static constexpr std::string_view json_name = "ConnectNowOutput";
  static constexpr auto json_fields = std::tuple{
      util::required("session_id", &ConnectNowOutput::session_id),
      util::required("device_id", &ConnectNowOutput::device_id)};
};

// A decision-like call: the current token, no refresh, 5 s.
template <class Out>
Result<void> decide_call(const fw::AppHandle& app, std::string_view procedure, std::string_view short_name,
                         const Json& input, bool approved) {
  auto token = auth::access_token(app);
  if (!token) return std::unexpected(std::string("not signed in"));
  auto out = api_client::call_with_timeout<Out>(procedure, input, token, std::chrono::seconds(5));
  if (!out) return std::unexpected(std::string(short_name) + ": " + out.error().message);
  status::resolve_consent(approved);
  status::flush();
  note_approval(app, approved);
  hide_window(app);
  return {};
}

}  // namespace

void request(const fw::AppHandle& app, const ConsentRequest& req) {
  if (auto w = app.window(kWindow)) (void)w->show();
  app.emit_to(kWindow, "remote://consent-request", util::write_fields(req));
}

void clear(const fw::AppHandle& app) {
  hide_window(app);
  app.emit_to(kWindow, "remote://consent-clear", nullptr);
}

std::optional<std::chrono::steady_clock::time_point> last_approval(const fw::AppHandle& app) {
  auto& a = app.state_or_default<Approval>();
  std::lock_guard lock(a.mu);
  return a.at;
}

void forget_approval(const fw::AppHandle& app) { note_approval(app, false); }

namespace testing {
void approve_now(const fw::AppHandle& app) { note_approval(app, true); }
}  // namespace testing

Result<std::vector<std::vector<bool>>> qr_modules(const std::string& text) {
  errno = 0;
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return std::unexpected("qr encode: " + std::string(errno ? std::strerror(errno) : "unknown error"));
  std::vector<std::vector<bool>> rows(static_cast<std::size_t>(code->width));
  for (int y = 0; y < code->width; ++y) {
    rows[static_cast<std::size_t>(y)].resize(static_cast<std::size_t>(code->width));
    for (int x = 0; x < code->width; ++x)
      rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = code->data[y * code->width + x] & 1;
  }
  QRcode_free(code);
  return rows;
}

Result<Json> remote_qr_get(const fw::AppHandle& app) {
  auto device_id = status::snapshot().device_id;
  if (!device_id) return std::unexpected(std::string("this Mac is not registered yet"));
  auto out = auth::authed_call_with_timeout<HostPairingOutput>(app, "remote.hostPairing",
                                                              Json{{"device_id", *device_id}}, std::chrono::seconds(10));
  if (!out) return std::unexpected("hostPairing: " + out.error().message);
  const std::string url = "korvale://scan?t=" + out->token;
  auto modules = qr_modules(url);
  if (!modules) return std::unexpected(modules.error());
  Json rows = Json::array();
  for (const auto& row : *modules) rows.push_back(row);
  Json j = Json::object();
  j["url"] = url;
  j["expires_at"] = out->expires_at;
  j["modules"] = std::move(rows);
  return j;
}

Result<void> remote_consent_decide(const fw::AppHandle& app, std::string pairing_id, bool approve) {
  return decide_call<DecisionOutput>(app, "remote.hostDecision", "hostDecision",
                                     Json{{"pairing_id", pairing_id}, {"approve", approve}}, approve);
}

Result<void> remote_connect_now(const fw::AppHandle& app, std::string pairing_id) {
  return decide_call<ConnectNowOutput>(app, "remote.hostConnectNow", "hostConnectNow",
                                       Json{{"pairing_id", pairing_id}}, true);
}

}  // namespace korvale::remote::consent
