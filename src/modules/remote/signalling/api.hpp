// The paired Macs and the session history kept by the account backend, as
// the desktop manages them, and the push of the saved remote settings into
// the running hosting machinery.
//
// Every backend command is one signed-in procedure call (a 401 refreshes the
// session once; with no session left the user is signed out). Switching
// remote off for this Mac, or removing this Mac, also stops hosting here and
// saves remote as off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::remote::api {

inline constexpr auto kMutationTimeout = std::chrono::seconds(10);
inline constexpr std::uint32_t kDefaultLimit = 25;
inline constexpr std::uint32_t kMaxLimit = 100;

struct RemoteDeviceRow {
  std::string device_id, device_label;
  std::optional<std::string> os_version, app_version;
  std::uint32_t display_count = 0;
  bool remote_enabled = false, trusted = false;
  std::string last_seen_at;
  bool online = false;
  static constexpr std::string_view json_name = "RemoteDeviceRow";
  static constexpr auto json_fields = std::tuple{
      util::required("device_id", &RemoteDeviceRow::device_id),
      util::required("device_label", &RemoteDeviceRow::device_label),
      util::optional("os_version", &RemoteDeviceRow::os_version),
      util::optional("app_version", &RemoteDeviceRow::app_version),
      util::required("display_count", &RemoteDeviceRow::display_count),
      util::required("remote_enabled", &RemoteDeviceRow::remote_enabled),
      util::required("trusted", &RemoteDeviceRow::trusted),
      util::required("last_seen_at", &RemoteDeviceRow::last_seen_at),
      util::required("online", &RemoteDeviceRow::online)};
  Json to_json() const;
};

struct RemoteSessionRow {
  std::string session_id, device_id, device_label, started_at;
  std::optional<std::string> ended_at, ended_by;
  std::int64_t duration_ms = 0;
  bool live = false;
  std::optional<std::string> viewer_ip, viewer_user_agent;
  std::uint64_t bytes_relayed = 0;
  std::uint32_t snip_count = 0;
  static constexpr std::string_view json_name = "RemoteSessionRow";
  static constexpr auto json_fields = std::tuple{
      util::required("session_id", &RemoteSessionRow::session_id),
      util::required("device_id", &RemoteSessionRow::device_id),
      util::required("device_label", &RemoteSessionRow::device_label),
      util::required("started_at", &RemoteSessionRow::started_at),
      util::optional("ended_at", &RemoteSessionRow::ended_at),
      util::optional("ended_by", &RemoteSessionRow::ended_by),
      util::required("duration_ms", &RemoteSessionRow::duration_ms),
      util::required("live", &RemoteSessionRow::live),
      util::optional("viewer_ip", &RemoteSessionRow::viewer_ip),
      util::optional("viewer_user_agent", &RemoteSessionRow::viewer_user_agent),
      util::required("bytes_relayed", &RemoteSessionRow::bytes_relayed),
      util::required("snip_count", &RemoteSessionRow::snip_count)};
  Json to_json() const;
};

struct RemoteActiveSession {
  std::string session_id, device_id;
  std::optional<std::string> device_label;
  std::string started_at;
  std::optional<std::string> viewer_ip, viewer_user_agent;
  bool viewer_connected = false;
  std::uint64_t bytes_relayed = 0;
  static constexpr std::string_view json_name = "RemoteActiveSession";
  static constexpr auto json_fields = std::tuple{
      util::required("session_id", &RemoteActiveSession::session_id),
      util::required("device_id", &RemoteActiveSession::device_id),
      util::optional("device_label", &RemoteActiveSession::device_label),
      util::required("started_at", &RemoteActiveSession::started_at),
      util::optional("viewer_ip", &RemoteActiveSession::viewer_ip),
      util::optional("viewer_user_agent", &RemoteActiveSession::viewer_user_agent),
      util::required("viewer_connected", &RemoteActiveSession::viewer_connected),
      util::required("bytes_relayed", &RemoteActiveSession::bytes_relayed)};
  Json to_json() const;
};

// For lists of rows in replies.
inline void to_json(Json& j, const RemoteDeviceRow& r) { j = r.to_json(); }
inline void to_json(Json& j, const RemoteSessionRow& r) { j = r.to_json(); }

// Procedure inputs, keys in their fixed order.
struct UpdateDeviceInput {
  std::string device_id;
  std::optional<std::string> device_label;
  std::optional<bool> remote_enabled, trusted;
  static constexpr auto json_fields = std::tuple{
      util::required("device_id", &UpdateDeviceInput::device_id),
      util::optional("device_label", &UpdateDeviceInput::device_label).omit_empty(),
      util::optional("remote_enabled", &UpdateDeviceInput::remote_enabled).omit_empty(),
      util::optional("trusted", &UpdateDeviceInput::trusted).omit_empty()};
  Json to_json() const;  // absent fields left out
};
Json remove_device_input(const std::string& device_id);
Json end_session_input(const std::string& session_id);
// The page asked for: limit 25 when absent, kept within 1–100; cursor 0 when absent.
Json list_sessions_input(std::optional<std::uint32_t> limit, std::optional<std::uint32_t> cursor);

// The reply of the mutations that answer nothing: any object.
struct Ignored {
  static constexpr std::string_view json_name = "Ignored";
  static constexpr std::tuple<> json_fields{};
};
struct Cleared {
  std::uint32_t removed = 0;
  static constexpr std::string_view json_name = "Cleared";
  static constexpr auto json_fields = std::tuple{
      util::required("removed", &Cleared::removed)};
};

// Whether `device_id` is this Mac's (false before it registered).
bool is_this_mac(const std::string& device_id);
// Stops hosting here and saves remote as off; each step's error unchanged.
Result<void> stop_locally(const fw::AppHandle& app);

// Command bodies.
Result<std::vector<RemoteDeviceRow>> remote_devices_list(const fw::AppHandle& app);
Result<void> remote_device_update(const fw::AppHandle& app, std::string device_id, std::optional<std::string> label,
                                  std::optional<bool> enabled, std::optional<bool> trusted);
Result<void> remote_device_remove(const fw::AppHandle& app, std::string device_id);
Result<std::vector<RemoteSessionRow>> remote_sessions_list(const fw::AppHandle& app, std::optional<std::uint32_t> limit,
                                                          std::optional<std::uint32_t> cursor);
Result<std::uint32_t> remote_sessions_clear(const fw::AppHandle& app);
Result<std::optional<RemoteActiveSession>> remote_active_session(const fw::AppHandle& app);
Result<void> remote_session_end(const fw::AppHandle& app, std::string session_id);
Result<void> remote_settings_apply(const fw::AppHandle& app);

}  // namespace korvale::remote::api
