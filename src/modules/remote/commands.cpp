#include "modules/remote/commands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "framework/config.hpp"
#include "framework/lifetime.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/remote/peer/audio.hpp"
#include "modules/remote/peer/capture.hpp"
#include "modules/remote/signalling/consent.hpp"
#include "modules/remote/signalling/device.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/input/input.hpp"
#include "modules/remote/power.hpp"
#include "modules/remote/status.hpp"
#include "modules/account/settings/io.hpp"
#include "util/log.hpp"

namespace korvale::remote::commands {

namespace {

// Any routable public address serves: nothing is sent to it.
constexpr std::string_view kDefaultProbe = "192.0.2.1:9";

std::optional<sockaddr_in> parse_probe(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  const std::string host(text.substr(0, colon));
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return std::nullopt;
  char* end = nullptr;
  const std::string port(text.substr(colon + 1));
  const long p = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || p < 1 || p > 65535) return std::nullopt;
  a.sin_port = htons(static_cast<std::uint16_t>(p));
  return a;
}

}  // namespace

SessionCell& session_cell(const fw::AppHandle& app) { return app.state_or_default<SessionCell>(); }

void end_session(const fw::AppHandle& app) {
  std::unique_ptr<session::SessionHandle> handle;
  {
    auto& cell = session_cell(app);
    std::lock_guard lock(cell.mu);
    handle = std::move(cell.handle);
    ++cell.stops;
  }
  if (handle) handle->stop();
}

std::uint64_t stops_so_far(const fw::AppHandle& app) {
  auto& cell = session_cell(app);
  std::lock_guard lock(cell.mu);
  return cell.stops;
}

namespace {

// How long a stop waits for the stopped session's threads to end.
constexpr auto kStopWait = std::chrono::seconds(10);

// The stop of `remote_stop`: waits for a start under way, takes the session
// out and waits for its threads to end (or for the application's end).
void stop_session(const fw::AppHandle& app) {
  const std::stop_token app_stop = fw::stop_token(app);
  std::unique_ptr<session::SessionHandle> handle;
  {
    auto& cell = session_cell(app);
    std::unique_lock lock(cell.mu);
    cell.idle.wait(lock, app_stop, [&] { return !cell.starting; });
    handle = std::move(cell.handle);
    ++cell.stops;
  }
  if (!handle) return;
  handle->stop();
  handle->wait_ended(kStopWait, app_stop);
}

}  // namespace

std::string hub_base_url() {
  if (const char* v = std::getenv("KORVALE_HUB_URL"); v && *v) return v;
  return std::string(fw::DEFAULT_BACKEND_ORIGIN);
}

std::string local_ip() {
  const char* env = std::getenv("KORVALE_REMOTE_PROBE");
  auto target = parse_probe(env && *env ? std::string_view(env) : kDefaultProbe);
  if (!target) return "0.0.0.0";
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "0.0.0.0";
  std::string out = "0.0.0.0";
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&*target), sizeof *target) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
    out = text;
  ::close(fd);
  return out;
}

Result<void> remote_start(const fw::AppHandle& app, std::string base_url, std::string token, std::string device_id,
                          bool follow_cursor, bool share_audio, std::optional<std::uint64_t> unless_stopped_since) {
  auto& cell = session_cell(app);
  const std::stop_token app_stop = fw::stop_token(app);
  std::uint64_t stops = 0;
  {
    std::unique_lock lock(cell.mu);
    if (!cell.idle.wait(lock, app_stop, [&] { return !cell.starting; })) return {};
    // A stop that came after the caller registered wins over its start.
    if (unless_stopped_since && cell.stops != *unless_stopped_since) return {};
    if (cell.handle && !cell.handle->stopped()) return {};
    cell.starting = true;
    stops = cell.stops;
  }
  session::SessionConfig config{fw::WeakAppHandle(app), std::move(base_url), std::move(token), std::move(device_id),
                                local_ip(), follow_cursor, share_audio};
  auto started = session::start(std::move(config));
  std::unique_ptr<session::SessionHandle> stopped_meanwhile;
  {
    std::lock_guard lock(cell.mu);
    cell.starting = false;
    if (started && cell.stops == stops) {
      cell.handle = std::move(*started);
      // Shown before the lock goes, so a stop that takes this session
      // out always resets it afterwards.
      status::set_hosting(true);
    } else if (started) {
      stopped_meanwhile = std::move(*started);  // the application is ending
    }
  }
  cell.idle.notify_all();
  if (!started) return std::unexpected(started.error());
  if (stopped_meanwhile) stopped_meanwhile->stop();
  return {};
}

Result<void> start_hosting(const fw::AppHandle& app, const std::string& device_id,
                           std::optional<std::uint64_t> unless_stopped_since) {
  auto token = auth::access_token(app);
  if (!token) return std::unexpected(std::string("not signed in"));
  std::uint64_t paste_delay = 120;
  bool follow = true, share = false;
  if (auto s = settings::io::settings_load(app)) {
    paste_delay = s->remote_paste_delay_ms;
    follow = s->remote_follow_cursor;
    share = s->remote_share_audio;
  }
  input::set_paste_delay(app, paste_delay);
  status::set_config(paste_delay, follow);
  auto job = app.runtime().spawn_blocking(
      [app, base = hub_base_url(), token = *token, device_id, follow, share, unless_stopped_since] {
        return remote_start(app, base, token, device_id, follow, share, unless_stopped_since);
      });
  auto out = job.join();
  if (!out) return std::unexpected(std::string("remote_start: the task was dropped"));
  return *out;
}

Result<void> remote_stop(const fw::AppHandle& app) {
  stop_session(app);
  consent::clear(app);
  power::release_all();
  status::reset();
  return {};
}

Result<void> remote_set_enabled(const fw::AppHandle& app, bool enabled) {
  status::set_enabled(enabled);
  if (!enabled) return remote_stop(app);
  // A stop while this switch still registers wins: hosting then stays off.
  const std::uint64_t stops = stops_so_far(app);
  power::apply(true);
  auto registered = device::register_device(app, capture::display_count_for_registration(), true);
  if (!registered) return std::unexpected(registered.error());
  return start_hosting(app, registered->device_id, stops);
}

Result<void> remote_display_set_paused(std::uint32_t ordinal, bool paused) {
  session::set_display_mode(ordinal, paused ? protocol::DisplayMode::Off : protocol::DisplayMode::Thumb);
  return {};
}

void startup(const fw::AppHandle& app) {
  auto settings = settings::io::settings_load(app);
  const bool on = settings && settings->remote_enabled;
  status::set_enabled(on);
  if (settings) {
    input::set_paste_delay(app, settings->remote_paste_delay_ms);
    status::set_config(settings->remote_paste_delay_ms, settings->remote_follow_cursor);
    audio::flags_of(app)->SHARING.store(settings->remote_share_audio);
    power::apply(on);
  }
  if (!on) return;
  const std::uint64_t stops = stops_so_far(app);
  auto registered = device::register_device(app, capture::display_count_for_registration(), true);
  if (!registered) {
    util::log_raw("remote: initial registration failed: " + registered.error());
    status::edit(std::string(status::kRegisterUnreachable));
  } else if (auto started = start_hosting(app, registered->device_id, stops); !started) {
    util::log_raw("remote: could not start hosting: " + started.error());
    status::edit(std::string(status::kHostingFailed));
  }
  device::spawn_heartbeat(app);
}

}  // namespace korvale::remote::commands
