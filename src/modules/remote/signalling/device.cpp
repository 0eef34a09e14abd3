#include "modules/remote/signalling/device.hpp"

#include "modules/remote/commands.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/process.hpp"
#include "modules/account/auth/session.hpp"
#include "modules/remote/peer/capture.hpp"
#include "modules/remote/status.hpp"
#include "modules/account/settings/io.hpp"
#include "util/atomic_file.hpp"
#include "util/staged_file.hpp"
#include "util/log.hpp"
#include "util/regular_file.hpp"
#include "util/utf8.hpp"

namespace korvale::remote::device {

namespace {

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

namespace {

// The id the file holds, if it holds one.
std::optional<std::string> read_machine_id(const std::filesystem::path& path) {
  auto read = util::read_file(path);
  if (!read) return std::nullopt;
  const std::string text = std::move(*read);
  if (!valid_utf8(text)) return std::nullopt;
  auto id = trim(text);
  if (id.empty()) return std::nullopt;
  return id;
}

// Writes `id` whole to a sibling of `path` that no other writer uses (swept
// at start-up when a crash leaves it) and answers that sibling's path.
Result<std::filesystem::path> stage_machine_id(const std::filesystem::path& path, const std::string& id) {
  const auto staged = util::unique_partial_path(path);
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < id.size()) {
    const ssize_t n = ::write(fd, id.data() + done, id.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(staged.c_str());
      return std::unexpected(why);
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const std::string why = synced ? std::string() : std::strerror(errno);
  ::close(fd);
  if (!synced) {
    ::unlink(staged.c_str());
    return std::unexpected(why);
  }
  return staged;
}

// First registrations may overlap (the start-up hook, the heartbeat and the
// user's switch), in this process or another on the same folder: the id is
// created once, and every caller answers the id the file then holds.
std::mutex MACHINE_ID_MU;

}  // namespace

Result<std::string> machine_id(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected("app_data_dir: " + dir.error());
  const auto path = *dir / std::string(kMachineIdFile);
  if (auto id = read_machine_id(path)) return *id;
  std::lock_guard lock(MACHINE_ID_MU);
  if (auto id = read_machine_id(path)) return *id;  // made while this caller waited
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected("create app data dir: " + ec.message());
  // Written whole or not at all: a torn first write would make this machine a second device.
  auto staged = stage_machine_id(path, random_id());
  if (!staged) return std::unexpected("write machine id: " + staged.error());
  // A missing file is created only if it is still missing (another process
  // may have made it meanwhile: its id stands); a file with no usable id is
  // replaced.
  int placed = ::link(staged->c_str(), path.c_str());
  const int link_errno = errno;
  if (placed != 0 && link_errno == EEXIST && !read_machine_id(path)) placed = ::rename(staged->c_str(), path.c_str());
  const int place_errno = errno;
  ::unlink(staged->c_str());
  if (placed != 0 && link_errno != EEXIST) return std::unexpected(fmt::format("write machine id: {}", std::strerror(link_errno)));
  if (placed != 0 && !read_machine_id(path))
    return std::unexpected(fmt::format("write machine id: {}", std::strerror(place_errno)));
  util::sync_folder(*dir);
  auto id = read_machine_id(path);
  if (!id) return std::unexpected(std::string("write machine id: the file holds no id"));
  return *id;
}

std::optional<std::string> os_version(const fw::AppHandle& app) {
  const std::optional<std::string> path = fw::services_snapshot<Services>(app)->os_release;
  if (!path) return std::nullopt;
  auto read = util::read_file(*path);
  if (!read) return std::nullopt;
  std::istringstream in(std::move(*read));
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

std::string device_label(const fw::AppHandle& app) {
  auto name = fw::services_snapshot<Services>(app)->host_name();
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
  Json input = register_input(*id, device_label(app), os_version(app), display_count, remote_enabled, cloud);
  return api_client::call_with_timeout<RegisterOutput>("remote.registerDevice", input, token,
                                                       std::chrono::seconds(5));
}

Result<RegisterOutput> register_device(const fw::AppHandle& app, std::uint32_t display_count, bool remote_enabled) {
  auto first = attempt(app, display_count, remote_enabled);
  if (first) {
    status::set_device(first->device_id, device_label(app), os_version(app));
    status::clear_error();
    return *first;
  }
  if (first.error().status != 401) return std::unexpected("registerDevice: " + error_text(first.error()));
  auto refreshed = auth::refresh_session(app);
  if (!refreshed || !*refreshed) return std::unexpected(std::string("not signed in"));
  auto second = attempt(app, display_count, remote_enabled);
  if (!second) return std::unexpected("registerDevice: " + error_text(second.error()));
  status::set_device(second->device_id, device_label(app), os_version(app));
  return *second;
}

namespace {

std::chrono::milliseconds heartbeat_period(const fw::AppHandle& app) {
  return fw::services_snapshot<Services>(app)->heartbeat_period;
}

// One beat, then the next one armed a period later; ends with the application.
void beat(const fw::WeakAppHandle& weak) {
  auto app = weak.upgrade();
  if (!app) return;  // the application is gone
  struct Rearm {
    const fw::AppHandle& app;
    const fw::WeakAppHandle& weak;
    ~Rearm() {
      app.runtime().run_after(heartbeat_period(app), [weak = weak] { beat(weak); });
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
  auto started = fw::services_snapshot<Services>(*app)->start_hosting(*app, out->device_id);
  if (!started) {
    util::log_raw("remote: could not start hosting: " + started.error());
    status::edit(std::string(status::kHostingFailed));
  }
}

}  // namespace

// Beats on a timer of the runtime: no worker waits between beats, and the
// runtime's shutdown drops the armed beat.
void spawn_heartbeat(const fw::AppHandle& app) {
  app.runtime().run_after(heartbeat_period(app), [weak = fw::WeakAppHandle(app)] { beat(weak); });
}

Services Services::defaults() {
  Services s;
  s.host_name = &real_host_name;
  s.start_hosting = [](const fw::AppHandle& app, const std::string& device_id) {
    return commands::start_hosting(app, device_id);
  };
  return s;
}

}  // namespace korvale::remote::device
