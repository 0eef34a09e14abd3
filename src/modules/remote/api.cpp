#include "modules/remote/api.hpp"

#include <algorithm>

#include "modules/auth/session.hpp"
#include "modules/remote/commands.hpp"
#include "modules/remote/input.hpp"
#include "modules/remote/power.hpp"
#include "modules/remote/session.hpp"
#include "modules/remote/status.hpp"
#include "modules/settings/io.hpp"

namespace korvale::remote::api {

namespace {

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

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

Result<RemoteDeviceRow> RemoteDeviceRow::read(util::ObjectReader& r) {
  RemoteDeviceRow d;
  r.required("device_id", d.device_id);
  r.required("device_label", d.device_label);
  r.optional("os_version", d.os_version);
  r.optional("app_version", d.app_version);
  r.required("display_count", d.display_count);
  r.required("remote_enabled", d.remote_enabled);
  r.required("trusted", d.trusted);
  r.required("last_seen_at", d.last_seen_at);
  r.required("online", d.online);
  return d;
}

Json RemoteDeviceRow::to_json() const {
  Json j = Json::object();
  j["device_id"] = device_id;
  j["device_label"] = device_label;
  j["os_version"] = opt(os_version);
  j["app_version"] = opt(app_version);
  j["display_count"] = display_count;
  j["remote_enabled"] = remote_enabled;
  j["trusted"] = trusted;
  j["last_seen_at"] = last_seen_at;
  j["online"] = online;
  return j;
}

Result<RemoteSessionRow> RemoteSessionRow::read(util::ObjectReader& r) {
  RemoteSessionRow s;
  r.required("session_id", s.session_id);
  r.required("device_id", s.device_id);
  r.required("device_label", s.device_label);
  r.required("started_at", s.started_at);
  r.optional("ended_at", s.ended_at);
  r.optional("ended_by", s.ended_by);
  r.required("duration_ms", s.duration_ms);
  r.required("live", s.live);
  r.optional("viewer_ip", s.viewer_ip);
  r.optional("viewer_user_agent", s.viewer_user_agent);
  r.required("bytes_relayed", s.bytes_relayed);
  r.required("snip_count", s.snip_count);
  return s;
}

Json RemoteSessionRow::to_json() const {
  Json j = Json::object();
  j["session_id"] = session_id;
  j["device_id"] = device_id;
  j["device_label"] = device_label;
  j["started_at"] = started_at;
  j["ended_at"] = opt(ended_at);
  j["ended_by"] = opt(ended_by);
  j["duration_ms"] = duration_ms;
  j["live"] = live;
  j["viewer_ip"] = opt(viewer_ip);
  j["viewer_user_agent"] = opt(viewer_user_agent);
  j["bytes_relayed"] = bytes_relayed;
  j["snip_count"] = snip_count;
  return j;
}

Result<RemoteActiveSession> RemoteActiveSession::read(util::ObjectReader& r) {
  RemoteActiveSession s;
  r.required("session_id", s.session_id);
  r.required("device_id", s.device_id);
  r.optional("device_label", s.device_label);
  r.required("started_at", s.started_at);
  r.optional("viewer_ip", s.viewer_ip);
  r.optional("viewer_user_agent", s.viewer_user_agent);
  r.required("viewer_connected", s.viewer_connected);
  r.required("bytes_relayed", s.bytes_relayed);
  return s;
}

Json RemoteActiveSession::to_json() const {
  Json j = Json::object();
  j["session_id"] = session_id;
  j["device_id"] = device_id;
  j["device_label"] = opt(device_label);
  j["started_at"] = started_at;
  j["viewer_ip"] = opt(viewer_ip);
  j["viewer_user_agent"] = opt(viewer_user_agent);
  j["viewer_connected"] = viewer_connected;
  j["bytes_relayed"] = bytes_relayed;
  return j;
}

Json UpdateDeviceInput::to_json() const {
  Json j = Json::object();
  j["device_id"] = device_id;
  if (device_label) j["device_label"] = *device_label;
  if (remote_enabled) j["remote_enabled"] = *remote_enabled;
  if (trusted) j["trusted"] = *trusted;
  return j;
}

Json remove_device_input(const std::string& device_id) { return Json{{"device_id", device_id}}; }
Json end_session_input(const std::string& session_id) { return Json{{"session_id", session_id}}; }

Json list_sessions_input(std::optional<std::uint32_t> limit, std::optional<std::uint32_t> cursor) {
  const std::uint32_t l = std::clamp<std::uint32_t>(limit.value_or(kDefaultLimit), 1, kMaxLimit);
  Json j = Json::object();
  j["limit"] = l;
  j["cursor"] = cursor.value_or(0);
  return j;
}

Result<Cleared> Cleared::read(util::ObjectReader& r) {
  Cleared c;
  r.required("removed", c.removed);
  return c;
}

bool is_this_mac(const std::string& device_id) {
  const auto id = status::snapshot().device_id;
  return id && *id == device_id;
}

Result<void> stop_locally(const fw::AppHandle& app) {
  if (auto stopped = commands::remote_stop(); !stopped) return stopped;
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
  input::PASTE_DELAY_MS.store(s->remote_paste_delay_ms, std::memory_order_relaxed);
  status::set_config(s->remote_paste_delay_ms, s->remote_follow_cursor);
  session::set_follow_cursor(s->remote_follow_cursor);
  session::set_share_audio(s->remote_share_audio);
  power::apply(s->remote_enabled);
  status::flush();
  return {};
}

}  // namespace korvale::remote::api
