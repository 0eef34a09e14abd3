#include "modules/remote/power.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <vector>

#include "framework/process.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/status.hpp"
#include "platform/power.hpp"

namespace korvale::remote::power {

namespace {

using Clock = std::chrono::steady_clock;

struct LidCache {
  std::optional<Clock::time_point> at;
  std::optional<bool> answer;
};

// The application's keep-awake ids and lid cache. The ids still held when
// the application ends are released with it.
struct State {
  std::mutex held_mu;
  std::vector<std::uint32_t> held;
  std::mutex lid_mu;
  LidCache lid;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    for (auto id : held) platform::power::release_assertion(id);
  }
};

// The state of remote hosting's application; null while there is none.
std::shared_ptr<State> state() { return host_app::state<State>(); }

// Runs a system tool by its absolute path, never longer than 5 s.
Result<fw::process::Output> run_tool(std::string_view path, std::vector<std::string> args) {
  std::string program = host_app::services_or_defaults<Services>().tool_program(path);
  std::vector<std::string> argv{program};
  for (auto& a : args) argv.push_back(std::move(a));
  fw::process::Options opts;
  opts.timeout = std::chrono::seconds(5);
  auto out = fw::process::run(argv, opts);
  if (!out) {
    // The error names the program; show the tool's own path, not a substitute.
    std::string e = out.error();
    if (e.rfind(program + ": ", 0) == 0) e = e.substr(program.size() + 2);
    return std::unexpected(e);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<bool> compute_lid_answer() {
  auto batteries = platform::power::battery_sources();
  if (!batteries || batteries->empty()) return std::nullopt;
  auto out = run_tool(kPmset, {"-g"});
  if (!out) return std::nullopt;
  return parse_pmset_sleep_disabled(out->stdout_text);
}

}  // namespace

void apply(bool on) {
  if (!on) {
    release_all();
    return;
  }
  auto st = state();
  if (!st) return;
  std::lock_guard lock(st->held_mu);
  if (!st->held.empty()) return;
  for (auto kind : {platform::power::Assertion::PreventIdleSystemSleep,
                    platform::power::Assertion::PreventIdleDisplaySleep}) {
    if (auto id = platform::power::create_assertion(kind, kAssertionName)) st->held.push_back(*id);
  }
}

void release_all() {
  auto st = state();
  if (!st) return;
  std::vector<std::uint32_t> held;
  {
    std::lock_guard lock(st->held_mu);
    held.swap(st->held);
  }
  for (auto id : held) platform::power::release_assertion(id);
}

bool is_held() {
  auto st = state();
  if (!st) return false;
  std::lock_guard lock(st->held_mu);
  return !st->held.empty();
}

std::optional<bool> on_ac_power() {
  auto type = platform::power::providing_source_type();
  if (!type) return std::nullopt;
  return *type == "AC Power";
}

std::optional<bool> parse_pmset_sleep_disabled(std::string_view output) {
  std::size_t pos = 0;
  while (pos <= output.size()) {
    std::size_t end = output.find('\n', pos);
    std::string_view line = output.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with("SleepDisabled")) {
      std::size_t last = line.find_last_of(" \t");
      std::string_view word = last == std::string_view::npos ? std::string_view{} : line.substr(last + 1);
      if (word == "0") return true;
      if (word == "1") return false;
      return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<bool> lid_will_sleep() {
  auto st = state();
  if (!st) return compute_lid_answer();
  const auto t = host_app::services_or_defaults<Services>().clock();
  {
    std::lock_guard lock(st->lid_mu);
    if (st->lid.at && std::chrono::duration_cast<std::chrono::seconds>(t - *st->lid.at).count() <= 29)
      return st->lid.answer;
  }
  // The tool runs with no lock held; two callers at once may both run it.
  auto answer = compute_lid_answer();
  std::lock_guard lock(st->lid_mu);
  st->lid = {t, answer};
  return answer;
}

Result<void> set_lid_sleep_disabled(bool disable) {
  const std::string script = fmt::format(
      "do shell script \"{} -a disablesleep {}\" with administrator privileges", kPmset, disable ? "1" : "0");
  auto out = run_tool(kOsascript, {"-e", script});
  if (!out) return std::unexpected("osascript: " + out.error());
  if (!out->success()) {
    if (out->stderr_text.find("-128") != std::string::npos) return std::unexpected(std::string("cancelled"));
    return std::unexpected("pmset refused: " + std::string(trim(out->stderr_text)));
  }
  if (auto st = state()) {
    std::lock_guard lock(st->lid_mu);
    st->lid.at.reset();
  }
  return {};
}

Result<void> remote_set_lid_sleep(bool disable) {
  auto r = set_lid_sleep_disabled(disable);
  if (!r) return r;
  status::flush();
  return {};
}

Services Services::defaults() {
  Services s;
  s.tool_program = [](std::string_view absolute_path) { return std::string(absolute_path); };
  s.clock = [] { return Clock::now(); };
  return s;
}

}  // namespace korvale::remote::power
