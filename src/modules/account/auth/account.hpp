// The account commands: who is signed in, signing out, and the account's
// signed-in devices. Backend calls go through the signed-in wrappers of
// session.hpp (one refresh on 401). Block on network work: call from workers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::auth {

// One signed-in device session of the account, as the backend lists it.
struct SessionInfo {
  std::string id;
  std::optional<std::string> device_label;
  std::optional<std::string> location;
  std::optional<std::string> created_at;
  std::string last_used_at;
  bool current = false;

  static constexpr std::string_view json_name = "SessionInfo";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &SessionInfo::id),
      util::optional("device_label", &SessionInfo::device_label),
      util::optional("location", &SessionInfo::location),
      util::optional("created_at", &SessionInfo::created_at),
      util::required("last_used_at", &SessionInfo::last_used_at),
      util::required("current", &SessionInfo::current)};
  Json to_json() const;
  bool operator==(const SessionInfo&) const = default;
};
inline void to_json(Json& j, const SessionInfo& s) { j = s.to_json(); }

// The stored user (null when nobody is signed in); no backend call.
Result<Json> auth_get_session(const fw::AppHandle& app);
// Logs out at the backend (outcome ignored), clears the session, emits
// "auth://signed-out"; never fails.
Result<void> auth_sign_out(const fw::AppHandle& app);
Result<std::vector<SessionInfo>> auth_list_sessions(const fw::AppHandle& app);
Result<void> auth_revoke_session(const fw::AppHandle& app, std::string session_id);

}  // namespace korvale::auth
