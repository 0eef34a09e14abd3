#include "modules/account/auth/account.hpp"

#include <chrono>

#include "modules/account/auth/session.hpp"

namespace korvale::auth {

Json SessionInfo::to_json() const { return util::write_fields(*this); }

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
