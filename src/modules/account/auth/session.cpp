#include "modules/account/auth/session.hpp"

#include <fmt/core.h>

#include "modules/account/secrets/secrets.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/json_fields.hpp"

namespace korvale::auth {

namespace {

SessionState* session(const fw::AppHandle& app) {
  auto s = app.state<SessionState>();
  return s ? &s->get() : nullptr;
}

void auth_log(std::string_view message) { util::log_raw(fmt::format("[auth] {}", message)); }

// The refresh answer: seven strings, other keys ignored.
struct RefreshResponse {
  std::string id, email, first_name, last_name, role, access_token, refresh_token;
  static constexpr std::string_view json_name = "RefreshResponse";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &RefreshResponse::id),
      util::required("email", &RefreshResponse::email),
      util::required("first_name", &RefreshResponse::first_name),
      util::required("last_name", &RefreshResponse::last_name),
      util::required("role", &RefreshResponse::role),
      util::required("access_token", &RefreshResponse::access_token),
      util::required("refresh_token", &RefreshResponse::refresh_token)};
};

// Stores a session unless `expected` no longer matches the generation (a
// sign-in or sign-out happened meanwhile). Answers whether it stored.
bool store_if(const fw::AppHandle& app, std::optional<std::uint64_t> expected, const std::string& access,
              const std::string& refresh, const std::string& user_json) {
  SessionState* s = session(app);
  std::unique_lock<std::mutex> sequence;
  if (s) {
    sequence = std::unique_lock(s->sequence);
    std::lock_guard lock(s->mu);
    if (expected && s->generation != *expected) return false;
    s->access_token = access;
    s->refresh_token = refresh;
    s->user_json = user_json;
    s->loaded = true;
    ++s->generation;
  }
  if (auto r = secrets::set_key(app, kAccessKey, access); !r) auth_log("persist access token failed: " + r.error());
  if (auto r = secrets::set_key(app, kRefreshKey, refresh); !r) auth_log("persist refresh token failed: " + r.error());
  if (auto r = secrets::set_key(app, kUserKey, user_json); !r) auth_log("persist user failed: " + r.error());
  return true;
}

Result<bool> do_refresh(const fw::AppHandle& app) {
  auto user_text = cached_user_json(app);
  SessionState* s = session(app);
  if (!s) return false;
  std::optional<std::string> refresh;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(s->mu);
    refresh = s->refresh_token;
    generation = s->generation;
  }
  if (!user_text || !refresh) return false;
  auto user = parse_user(*user_text);
  if (!user) return fail("parse stored user: " + user.error());

  Json input = Json::object();
  input["userId"] = user->id;
  input["refreshToken"] = *refresh;
  auto answer = api_client::call<RefreshResponse>("auth.refreshToken", input, std::nullopt);
  if (!answer) {
    if (answer.error().status == 401) return false;
    return fail(answer.error().message);
  }
  AuthUser fresh{answer->id, answer->email, answer->first_name, answer->last_name, answer->role, user->avatar};
  if (!store_if(app, generation, answer->access_token, answer->refresh_token, fresh.to_text()))
    return fail("the session changed during the refresh");
  return true;
}

}  // namespace

// -- AuthUser -------------------------------------------------------------------

Json AuthUser::to_json() const { return util::write_fields(*this); }

std::string AuthUser::to_text() const { return util::to_json_compact(to_json()); }

Result<AuthUser> parse_user(std::string_view text) { return util::read_record<AuthUser>(text); }

// -- the cache -------------------------------------------------------------------

std::optional<std::string> read_secret_logged(const fw::AppHandle& app, std::string_view key) {
  auto r = secrets::get_key(app, key);
  if (!r) {
    auth_log(fmt::format("secret read failed for {}: {}", key, r.error()));
    return std::nullopt;
  }
  return std::move(*r);
}

void ensure_cache_loaded(const fw::AppHandle& app) {
  SessionState* s = session(app);
  if (!s) return;
  {
    std::lock_guard lock(s->mu);
    if (s->loaded) return;
  }
  auto access = read_secret_logged(app, kAccessKey);
  auto refresh = read_secret_logged(app, kRefreshKey);
  auto user = read_secret_logged(app, kUserKey);
  std::lock_guard lock(s->mu);
  if (s->loaded) return;  // a concurrent load, store or clear came first
  s->access_token = std::move(access);
  s->refresh_token = std::move(refresh);
  s->user_json = std::move(user);
  s->loaded = true;
  auth_log(fmt::format("cold-load: refresh_token={}, user={}", s->refresh_token.has_value(), s->user_json.has_value()));
}

std::optional<std::string> access_token(const fw::AppHandle& app) {
  ensure_cache_loaded(app);
  SessionState* s = session(app);
  if (!s) return std::nullopt;
  std::lock_guard lock(s->mu);
  return s->access_token;
}

std::optional<std::string> cached_user_json(const fw::AppHandle& app) {
  ensure_cache_loaded(app);
  SessionState* s = session(app);
  if (!s) return std::nullopt;
  std::lock_guard lock(s->mu);
  return s->user_json;
}

void store_tokens(const fw::AppHandle& app, const std::string& access, const std::string& refresh,
                  const std::string& user_json) {
  store_if(app, std::nullopt, access, refresh, user_json);
}

void clear_session(const fw::AppHandle& app) {
  SessionState* s = session(app);
  std::unique_lock<std::mutex> sequence;
  if (s) {
    sequence = std::unique_lock(s->sequence);
    std::lock_guard lock(s->mu);
    s->access_token.reset();
    s->refresh_token.reset();
    s->user_json.reset();
    s->loaded = true;
    ++s->generation;
  }
  (void)secrets::clear_key(app, kAccessKey);
  (void)secrets::clear_key(app, kRefreshKey);
  (void)secrets::clear_key(app, kUserKey);
}

Result<bool> refresh_session(const fw::AppHandle& app) {
  SessionState* s = session(app);
  if (!s) return false;
  std::promise<Result<bool>> promise;
  std::shared_ptr<std::shared_future<Result<bool>>> flight;
  {
    std::lock_guard lock(s->mu);
    if (s->refresh_in_flight) {
      flight = s->refresh_in_flight;
    } else {
      s->refresh_in_flight = std::make_shared<std::shared_future<Result<bool>>>(promise.get_future().share());
    }
  }
  if (flight) return flight->get();  // another caller is refreshing: share its outcome
  Result<bool> outcome = do_refresh(app);
  {
    std::lock_guard lock(s->mu);
    s->refresh_in_flight.reset();
  }
  promise.set_value(outcome);
  return outcome;
}

api_client::ApiResult<api_client::Answer> authed(
    const fw::AppHandle& app,
    const std::function<api_client::ApiResult<api_client::Answer>(const std::optional<std::string>&)>& call) {
  auto token = access_token(app);
  auto first = call(token);
  if (first || first.error().status != 401) return first;

  // A caller whose token was already replaced by a concurrent refresh repeats
  // with the new one instead of spending the (rotated) refresh token again.
  Result<bool> refreshed = false;
  auto current = access_token(app);
  if (current && current != token)
    refreshed = true;
  else
    refreshed = refresh_session(app);

  if (!refreshed) return first;  // the session stays; the caller gets the 401
  if (*refreshed) return call(access_token(app));
  clear_session(app);
  app.emit("auth://signed-out", Json(nullptr));
  return first;
}

}  // namespace korvale::auth
