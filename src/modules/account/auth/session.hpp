// The account session: access token, refresh token and the signed-in user,
// cached in memory per application (managed state `SessionState`) and kept in
// the secrets file ("auth-access-token", "auth-refresh-token",
// "auth-user-json") so a sign-in survives restarts.
//
// The cache is filled from the secrets file on first use; stores and clears
// update it at once (readers see a new session before it is persisted) and
// then write the file. Whole store and clear sequences are serialised, so a
// sign-out that overlaps a refresh never leaves session entries behind.
//
// Signed-in calls go through `authed_call_with_timeout` (POST) and
// `authed_query` (GET): on status 401 they refresh the tokens once and repeat
// the call once; when no session can be restored they clear it and emit
// "auth://signed-out" (payload null). Concurrent 401s share one refresh.
//
// Every function blocks on file and network work: call from runtime workers.
// The app must manage `SessionState` (`korvale_lib::make_builder` does); with
// no such state the cache is empty and stores only reach the file.
//
// Test hook: `store_tokens(app, access, refresh, user_json)` signs an app in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "modules/account/api_client/api_client.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::auth {

// The signed-in user. Written with all six keys ("avatar" null when none).
struct AuthUser {
  std::string id;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string role;
  std::optional<std::string> avatar;

  static constexpr std::string_view json_name = "AuthUser";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &AuthUser::id),
      util::required("email", &AuthUser::email),
      util::required("first_name", &AuthUser::first_name),
      util::required("last_name", &AuthUser::last_name),
      util::required("role", &AuthUser::role),
      util::optional("avatar", &AuthUser::avatar)};
  Json to_json() const;
  // Compact JSON text, as kept in the session.
  std::string to_text() const;
};

// Reads a stored user text (the whole text is one object).
Result<AuthUser> parse_user(std::string_view text);

// Managed state: the session cache of one application.
struct SessionState {
  std::mutex mu;  // guards the fields below; never held across I/O
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> user_json;
  bool loaded = false;
  std::uint64_t generation = 0;  // bumped by every store and clear
  std::shared_ptr<std::shared_future<Result<bool>>> refresh_in_flight;

  std::mutex sequence;  // held across one whole store or clear (file work included)
};

inline constexpr std::string_view kAccessKey = "auth-access-token";
inline constexpr std::string_view kRefreshKey = "auth-refresh-token";
inline constexpr std::string_view kUserKey = "auth-user-json";

void ensure_cache_loaded(const fw::AppHandle& app);
std::optional<std::string> access_token(const fw::AppHandle& app);
std::optional<std::string> cached_user_json(const fw::AppHandle& app);
// One secrets read; a failure logs "[auth] secret read failed for {}: {}" and gives none.
std::optional<std::string> read_secret_logged(const fw::AppHandle& app, std::string_view key);

// Replaces the session (cache first, then the file). Persist failures are logged.
void store_tokens(const fw::AppHandle& app, const std::string& access, const std::string& refresh,
                  const std::string& user_json);
// Empties the session (cache first, then the file). Emits nothing.
void clear_session(const fw::AppHandle& app);

// Exchanges the refresh token for new tokens: true when refreshed, false when
// there is no session to refresh or the backend rejected it (401), an error
// text otherwise (the session is then untouched). Concurrent calls share one
// request.
Result<bool> refresh_session(const fw::AppHandle& app);

// The 401 handling shared by the wrappers: `call` makes the request with a
// bearer token (or none) and answers the raw answer.
api_client::ApiResult<api_client::Answer> authed(
    const fw::AppHandle& app,
    const std::function<api_client::ApiResult<api_client::Answer>(const std::optional<std::string>&)>& call);

template <class Out>
api_client::ApiResult<Out> authed_call_with_timeout(const fw::AppHandle& app, std::string_view procedure,
                                                    const Json& input, std::chrono::milliseconds timeout) {
  return api_client::read_output<Out>(authed(app, [&](const std::optional<std::string>& token) {
    return api_client::mutate_json(procedure, input, token, timeout);
  }));
}

template <class Out>
api_client::ApiResult<Out> authed_query(const fw::AppHandle& app, std::string_view procedure, const Json& input) {
  return api_client::read_output<Out>(authed(app, [&](const std::optional<std::string>& token) {
    return api_client::query_json(procedure, input, token);
  }));
}

}  // namespace korvale::auth
