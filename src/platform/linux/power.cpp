#include "platform/power.hpp"

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/linux/sd_bus_library.hpp"
#include "util/log.hpp"

namespace korvale::platform::power {

namespace {

struct State {
  std::mutex mu;
  std::filesystem::path supply_root = "/sys/class/power_supply";
  bool refuse = false;
  std::uint32_t next_id = 1;
  std::size_t created = 0;
  // id -> inhibitor file descriptor (-1 when recorded only).
  std::map<std::uint32_t, int> held;
};

State& state() {
  static State s;
  return s;
}

// Takes one idle inhibitor from logind; -1 when no login manager answers
// (or libsystemd cannot be loaded: the reason goes to the log).
int logind_idle_inhibitor(std::string_view why) {
  const auto& lib = sd_bus_lib::library();
  if (!lib) {
    util::logf("power", "cannot ask the login manager to stay awake: {}", lib.error());
    return -1;
  }
  const sd_bus_lib::Library& sd = **lib;
  sd_bus* bus = nullptr;
  if (sd.open_system(&bus) < 0) return -1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string reason(why);
  int fd = -1;
  int r = sd.call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle",
                             "Korvale", reason.c_str(), "block");
  if (r >= 0) {
    int got = -1;
    if (sd.message_read(reply, "h", &got) >= 0 && got >= 0) fd = ::dup(got);  // the reply owns its descriptor
  }
  sd.error_free(&error);
  sd.message_unref(reply);
  sd.flush_close_unref(bus);
  return fd;
}

std::string read_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

struct Supply {
  std::string type;
  bool online = false;
};

std::optional<std::vector<Supply>> supplies() {
  std::filesystem::path root;
  {
    std::lock_guard lock(state().mu);
    root = state().supply_root;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return std::nullopt;
  std::vector<Supply> out;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    Supply s;
    s.type = read_line(entry.path() / "type");
    s.online = read_line(entry.path() / "online") == "1";
    if (!s.type.empty()) out.push_back(std::move(s));
  }
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::uint32_t> create_assertion(Assertion kind, std::string_view name) {
  (void)kind;  // logind has one idle inhibitor for both the system and the display
  {
    std::lock_guard lock(state().mu);
    if (state().refuse) return std::nullopt;
  }
  int fd = logind_idle_inhibitor(name);
  std::lock_guard lock(state().mu);
  std::uint32_t id = state().next_id++;
  state().held[id] = fd;
  ++state().created;
  return id;
}

void release_assertion(std::uint32_t id) {
  int fd = -1;
  {
    std::lock_guard lock(state().mu);
    auto it = state().held.find(id);
    if (it == state().held.end()) return;
    fd = it->second;
    state().held.erase(it);
  }
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> providing_source_type() {
  auto list = supplies();
  if (!list || list->empty()) return std::nullopt;
  bool battery = false;
  for (const auto& s : *list) {
    if (s.type == "Mains" && s.online) return std::string("AC Power");
    if (s.type == "Battery") battery = true;
  }
  if (battery) return std::string("Battery Power");
  return std::nullopt;
}

std::optional<std::vector<std::string>> battery_sources() {
  auto list = supplies();
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& s : *list)
    if (s.type == "Battery") out.push_back(s.type);
  return out;
}

namespace testing {
void reset() {
  std::map<std::uint32_t, int> held;
  {
    std::lock_guard lock(state().mu);
    state().supply_root = "/sys/class/power_supply";
    state().refuse = false;
    state().created = 0;
    held.swap(state().held);
  }
  for (auto& [id, fd] : held)
    if (fd >= 0) ::close(fd);
}
void set_power_supply_root(std::filesystem::path root) {
  std::lock_guard lock(state().mu);
  state().supply_root = std::move(root);
}
void refuse_assertions(bool refuse) {
  std::lock_guard lock(state().mu);
  state().refuse = refuse;
}
std::size_t created_count() {
  std::lock_guard lock(state().mu);
  return state().created;
}
std::size_t held_count() {
  std::lock_guard lock(state().mu);
  return state().held.size();
}
}  // namespace testing

}  // namespace korvale::platform::power
