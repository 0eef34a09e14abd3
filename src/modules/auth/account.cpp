#include "modules/auth/account.hpp"

#include <chrono>

#include "modules/auth/session.hpp"

namespace korvale::auth {

Result<SessionInfo> SessionInfo::read(util::ObjectReader& r) {
  SessionInfo s;
  r.required("id", s.id);
  r.optional("device_label", s.device_label);
  r.optional("location", s.location);
  r.optional("created_at", s.created_at);
  r.required("last_used_at", s.last_used_at);
  r.required("current", s.current);
  return s;
}

Json SessionInfo::to_json() const {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["id"] = id;
  j["device_label"] = opt(device_label);
  j["location"] = opt(location);
  j["created_at"] = opt(created_at);
  j["last_used_at"] = last_used_at;
  j["current"] = current;
  return j;
}

Result<Json> auth_get_session(const fw::AppHandle& app) {
  auto text = cached_user_json(app);
  if (!text) return Json(nullptr);
  auto user = parse_user(*text);
  if (!user) return fail("parse stored user: " + user.error());
  return user->to_json();
}

Result<void> auth_sign_out(const fw::AppHandle& app) {
  (void)authed_call_with_timeout<Json>(app, "auth.logout", Json::object(), std::chrono::seconds(5));
  clear_session(app);
  app.emit("auth://signed-out", Json(nullptr));
  return {};
}

Result<std::vector<SessionInfo>> auth_list_sessions(const fw::AppHandle& app) {
  auto list = authed_query<std::vector<SessionInfo>>(app, "auth.listSessions", Json::object());
  if (!list) return fail(list.error().message);
  return std::move(*list);
}

Result<void> auth_revoke_session(const fw::AppHandle& app, std::string session_id) {
  Json input = Json::object();
  input["sessionId"] = std::move(session_id);
  auto r = authed_call_with_timeout<Json>(app, "auth.revokeSession", input, std::chrono::seconds(10));
  if (!r) return fail(r.error().message);
  return {};
}

}  // namespace korvale::auth
