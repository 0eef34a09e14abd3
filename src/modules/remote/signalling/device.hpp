// This machine as a remote-control host at the account backend: its stable
// machine id, the registration ("remote.registerDevice") that answers the
// device id the phone and the hub know it by, and the heartbeat that
// repeats the registration every minute while hosting is switched on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "framework/result.hpp"
#include "modules/account/api_client/api_client.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::remote::device {

inline constexpr std::string_view kMachineIdFile = "remote-machine-id";

struct RegisterOutput {
  std::string device_id;
  bool remote_enabled = false;
  static constexpr std::string_view json_name = "RegisterOutput";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("device_id", &RegisterOutput::device_id),
      util::required("remote_enabled", &RegisterOutput::remote_enabled)};
};

// The registration input, keys in their fixed order.
Json register_input(const std::string& machine_id, const std::string& label, const std::optional<std::string>& os,
                    std::uint32_t display_count, bool remote_enabled, bool cloud);

// One registration call with the current token (no refresh).
api_client::ApiResult<RegisterOutput> attempt(const fw::AppHandle& app, std::uint32_t display_count, bool remote_enabled);
// Registration with one refresh-and-retry after a 401; records the device in
// the status block. Errors: "not signed in", "registerDevice: {}".
Result<RegisterOutput> register_device(const fw::AppHandle& app, std::uint32_t display_count, bool remote_enabled);

// The id in "remote-machine-id" (trimmed), made and written on first use.
Result<std::string> machine_id(const fw::AppHandle& app);
// 64 lower-case hex digits from the system random source (or the clock's
// nanoseconds as 32 digits when it fails).
std::string random_id();
// The system's version (VERSION_ID of the system's release file); none when
// unreadable.
std::optional<std::string> os_version(const fw::AppHandle& app);
// The machine's name (its host name); "Mac" when there is none.
std::string device_label(const fw::AppHandle& app);

// Starts the heartbeat: every `period`, when `remote_enabled` is on, it
// registers and starts hosting with the device id.
void spawn_heartbeat(const fw::AppHandle& app);

// The system facts and the heartbeat's timing and next step, one set per app
// (see framework/services.hpp).
struct Services {
  // The release file holding VERSION_ID ("/etc/os-release"); none: no file.
  std::optional<std::string> os_release = "/etc/os-release";
  // The machine's host name; none when the system has none.
  std::function<std::optional<std::string>()> host_name;
  // The time between heartbeats.
  std::chrono::milliseconds heartbeat_period{60'000};
  // What the heartbeat calls after a successful registration: starts hosting
  // with the device id.
  std::function<Result<void>(const fw::AppHandle&, const std::string& device_id)> start_hosting;

  static Services defaults();
};

}  // namespace korvale::remote::device
