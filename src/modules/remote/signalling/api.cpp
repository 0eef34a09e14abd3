#include "modules/remote/signalling/api.hpp"

#include <algorithm>

#include "modules/account/auth/session.hpp"
#include "modules/remote/commands.hpp"
#include "modules/remote/input/input.hpp"
#include "modules/remote/power.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/status.hpp"
#include "modules/account/settings/io.hpp"

namespace korvale::remote::api {

namespace {

template <class T>
std::unexpected<std::string> prefixed(std::string_view prefix, const api_client::ApiError& e) {
  return std::unexpected(std::string(prefix) + e.message);
}

template <class Out>
Result<Out> query(const fw::AppHandle& app, std::string_view procedure, std::string_view prefix, const Json& input) {
  auto out = auth::authed_query<Out>(app, procedure, input);
  if (!out) return prefixed<Out>(prefix, out.error());
  return std::move(*out);
}

template <class Out>
Result<Out> mutate(const fw::AppHandle& app, std::string_view procedure, std::string_view prefix, const Json& input) {
  auto out = auth::authed_call_with_timeout<Out>(app, procedure, input, kMutationTimeout);
  if (!out) return prefixed<Out>(prefix, out.error());
  return std::move(*out);
}

}  // namespace

Json RemoteDeviceRow::to_json() const { return util::write_fields(*this); }

Json RemoteSessionRow::to_json() const { return util::write_fields(*this); }

Json RemoteActiveSession::to_json() const { return util::write_fields(*this); }

Json UpdateDeviceInput::to_json() const { return util::write_fields(*this); }

Json remove_device_input(const std::string& device_id) { return Json{{"device_id", device_id}}; }
Json end_session_input(const std::string& session_id) { return Json{{"session_id", session_id}}; }

Json list_sessions_input(std::optional<std::uint32_t> limit, std::optional<std::uint32_t> cursor) {
  const std::uint32_t l = std::clamp<std::uint32_t>(limit.value_or(kDefaultLimit), 1, kMaxLimit);
  Json j = Json::object();
  j["limit"] = l;
  j["cursor"] = cursor.value_or(0);
  return j;
}

bool is_this_mac(const std::string& device_id) {
  const auto id = status::snapshot().device_id;
  return id && *id == device_id;
}

Result<void> stop_locally(const fw::AppHandle& app) {
  if (auto stopped = commands::remote_stop(app); !stopped) return stopped;
  auto saved = settings::io::update(app, [](Result<settings::types::KorvaleSettings> current)
                                              -> Result<settings::types::KorvaleSettings> {
    if (!current) return current;
    current->remote_enabled = false;
    return current;
  });
  if (!saved) return std::unexpected(saved.error());
  status::set_enabled(false);
  status::flush();
  return {};
}

Result<std::vector<RemoteDeviceRow>> remote_devices_list(const fw::AppHandle& app) {
  return query<std::vector<RemoteDeviceRow>>(app, "remote.listDevices", "listDevices: ", nullptr);
}

Result<void> remote_device_update(const fw::AppHandle& app, std::string device_id, std::optional<std::string> label,
                                  std::optional<bool> enabled, std::optional<bool> trusted) {
  const UpdateDeviceInput input{device_id, std::move(label), enabled, trusted};
  auto out = mutate<Ignored>(app, "remote.updateDevice", "updateDevice: ", input.to_json());
  if (!out) return std::unexpected(out.error());
  if (enabled == false && is_this_mac(device_id)) return stop_locally(app);
  return {};
}

Result<void> remote_device_remove(const fw::AppHandle& app, std::string device_id) {
  auto out = mutate<Ignored>(app, "remote.removeDevice", "removeDevice: ", remove_device_input(device_id));
  if (!out) return std::unexpected(out.error());
  if (is_this_mac(device_id)) return stop_locally(app);
  return {};
}

Result<std::vector<RemoteSessionRow>> remote_sessions_list(const fw::AppHandle& app, std::optional<std::uint32_t> limit,
                                                          std::optional<std::uint32_t> cursor) {
  return query<std::vector<RemoteSessionRow>>(app, "remote.listSessions", "listSessions: ",
                                              list_sessions_input(limit, cursor));
}

Result<std::uint32_t> remote_sessions_clear(const fw::AppHandle& app) {
  auto out = mutate<Cleared>(app, "remote.clearSessions", "clearSessions: ", nullptr);
  if (!out) return std::unexpected(out.error());
  return out->removed;
}

Result<std::optional<RemoteActiveSession>> remote_active_session(const fw::AppHandle& app) {
  return query<std::optional<RemoteActiveSession>>(app, "remote.activeSession", "activeSession: ", nullptr);
}

Result<void> remote_session_end(const fw::AppHandle& app, std::string session_id) {
  auto out = mutate<Ignored>(app, "remote.endSession", "endSession: ", end_session_input(session_id));
  if (!out) return std::unexpected(out.error());
  status::set_viewer(false);
  status::flush();
  return {};
}

Result<void> remote_settings_apply(const fw::AppHandle& app) {
  auto s = settings::io::settings_load(app);
  if (!s) return std::unexpected(s.error());
  input::set_paste_delay(app, s->remote_paste_delay_ms);
  status::set_config(s->remote_paste_delay_ms, s->remote_follow_cursor);
  session::set_follow_cursor(s->remote_follow_cursor);
  session::set_share_audio(s->remote_share_audio);
  power::apply(s->remote_enabled);
  status::flush();
  return {};
}

}  // namespace korvale::remote::api
