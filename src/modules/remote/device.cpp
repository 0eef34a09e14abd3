#include "modules/remote/device.hpp"

#include "modules/remote/commands.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/process.hpp"
#include "modules/auth/session.hpp"
#include "modules/remote/capture.hpp"
#include "modules/remote/status.hpp"
#include "modules/settings/io.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace korvale::remote::device {

namespace {

struct Seams {
  std::mutex mu;
  std::optional<std::string> os_release = "/etc/os-release";
  std::function<std::optional<std::string>()> host_name;
  std::chrono::milliseconds period{60'000};
  std::function<Result<void>(const fw::AppHandle&, const std::string&)> start_hosting;
};
Seams& seams() {
  static Seams s;
  return s;
}

std::string trim(std::string_view s) {
  const auto ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

bool valid_utf8(std::string_view s) { return util::valid_utf8(s); }

std::optional<std::string> real_host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::string error_text(const api_client::ApiError& e) { return e.message; }

}  // namespace

Json register_input(const std::string& machine_id, const std::string& label, const std::optional<std::string>& os,
                    std::uint32_t display_count, bool remote_enabled, bool cloud) {
  Json j = Json::object();
  j["machine_id"] = machine_id;
  j["device_label"] = label;
  j["os_version"] = os ? Json(*os) : Json(nullptr);
  j["app_version"] = KORVALE_VERSION;
  j["display_count"] = display_count;
  j["remote_enabled"] = remote_enabled;
  j["processing_mode"] = cloud ? "cloud" : "local";
  return j;
}

std::string random_id() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) == 1) {
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("{:032x}", static_cast<std::uint64_t>(ns < 0 ? 0 : ns));
}

Result<std::string> machine_id(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected("app_data_dir: " + dir.error());
  const auto path = *dir / std::string(kMachineIdFile);
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      if (valid_utf8(text)) {
        auto id = trim(text);
        if (!id.empty()) return id;
      }
    }
  }
  std::string id = random_id();
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected("create app data dir: " + ec.message());
  // Written whole or not at all: a torn first write would make this machine a second device.
  if (auto w = util::atomic_write(path, id); !w) return std::unexpected("write machine id: " + w.error());
  return id;
}

std::optional<std::string> os_version() {
  std::optional<std::string> path;
  {
    std::lock_guard lock(seams().mu);
    path = seams().os_release;
  }
  if (!path) return std::nullopt;
  std::ifstream in(*path);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string v = trim(line.substr(11));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (!valid_utf8(v)) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::string device_label() {
  std::function<std::optional<std::string>()> source;
  {
    std::lock_guard lock(seams().mu);
    source = seams().host_name;
  }
  auto name = source ? source() : real_host_name();
  if (!name || !valid_utf8(*name)) return "Mac";
  auto t = trim(*name);
  return t.empty() ? "Mac" : t;
}

api_client::ApiResult<RegisterOutput> attempt(const fw::AppHandle& app, std::uint32_t display_count,
                                              bool remote_enabled) {
  auto token = auth::access_token(app);
  if (!token) return std::unexpected(api_client::ApiError{"not signed in", std::nullopt, 401});
  auto id = machine_id(app);
  if (!id) return std::unexpected(api_client::ApiError{id.error(), std::nullopt, std::nullopt});
  auto settings = settings::io::settings_load(app);
  const bool cloud = settings && settings->mode == settings::types::AppMode::Cloud;
  Json input = register_input(*id, device_label(), os_version(), display_count, remote_enabled, cloud);
  return api_client::call_with_timeout<RegisterOutput>("remote.registerDevice", input, token,
                                                       std::chrono::seconds(5));
}

Result<RegisterOutput> register_device(const fw::AppHandle& app, std::uint32_t display_count, bool remote_enabled) {
  auto first = attempt(app, display_count, remote_enabled);
  if (first) {
    status::set_device(first->device_id, device_label(), os_version());
    status::clear_error();
    return *first;
  }
  if (first.error().status != 401) return std::unexpected("registerDevice: " + error_text(first.error()));
  auto refreshed = auth::refresh_session(app);
  if (!refreshed || !*refreshed) return std::unexpected(std::string("not signed in"));
  auto second = attempt(app, display_count, remote_enabled);
  if (!second) return std::unexpected("registerDevice: " + error_text(second.error()));
  status::set_device(second->device_id, device_label(), os_version());
  return *second;
}

namespace {

std::chrono::milliseconds heartbeat_period() {
  std::lock_guard lock(seams().mu);
  return seams().period;
}

// One beat, then the next one armed a period later; ends with the application.
void beat(const fw::WeakAppHandle& weak) {
  auto app = weak.upgrade();
  if (!app) return;  // the application is gone
  struct Rearm {
    const fw::AppHandle& app;
    const fw::WeakAppHandle& weak;
    ~Rearm() {
      app.runtime().run_after(heartbeat_period(), [weak = weak] { beat(weak); });
    }
  } rearm{*app, weak};
  auto settings = settings::io::settings_load(*app);
  if (!settings || !settings->remote_enabled) return;
  auto out = register_device(*app, capture::display_count_for_registration(), true);
  if (!out) {
    util::log_raw("remote: heartbeat failed: " + out.error());
    status::edit(std::string(status::kHeartbeatUnreachable));
    return;
  }
  std::function<Result<void>(const fw::AppHandle&, const std::string&)> start;
  {
    std::lock_guard lock(seams().mu);
    start = seams().start_hosting;
  }
  auto started = start ? start(*app, out->device_id) : commands::start_hosting(*app, out->device_id);
  if (!started) {
    util::log_raw("remote: could not start hosting: " + started.error());
    status::edit(std::string(status::kHostingFailed));
  }
}

}  // namespace

// Beats on a timer of the runtime: no worker waits between beats, and the
// runtime's shutdown drops the armed beat.
void spawn_heartbeat(const fw::AppHandle& app) {
  app.runtime().run_after(heartbeat_period(), [weak = fw::WeakAppHandle(app)] { beat(weak); });
}

namespace testing {
void set_os_release_path(std::optional<std::string> path) {
  std::lock_guard lock(seams().mu);
  seams().os_release = std::move(path);
}
void set_host_name(std::function<std::optional<std::string>()> source) {
  std::lock_guard lock(seams().mu);
  seams().host_name = std::move(source);
}
void set_heartbeat_period(std::chrono::milliseconds period) {
  std::lock_guard lock(seams().mu);
  seams().period = period;
}
void set_start_hosting(std::function<Result<void>(const fw::AppHandle&, const std::string&)> start) {
  std::lock_guard lock(seams().mu);
  seams().start_hosting = std::move(start);
}
void reset() {
  std::lock_guard lock(seams().mu);
  seams().os_release = "/etc/os-release";
  seams().host_name = nullptr;
  seams().period = std::chrono::milliseconds(60'000);
  seams().start_hosting = nullptr;
}
}  // namespace testing

}  // namespace korvale::remote::device
