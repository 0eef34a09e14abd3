// Hardware and memory probes: installed memory, Apple silicon, and the
// system's and this process's memory use.
//
// The figures come from a `Provider`: the macOS one runs the system tools
// (/usr/sbin/sysctl, /usr/bin/vm_stat, /bin/ps) as child processes with fixed
// argument lists, each limited to 5 s; the Linux one reads /proc. Nothing is
// cached. Providers are thread-safe; calls block their thread (run them from
// runtime tasks).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/services.hpp"

namespace korvale::hardware {

// Reply of `hardware_info`: {"total_ram_gb": f32, "apple_silicon": bool}.
struct HardwareInfo {
  float total_ram_gb = 0;
  bool apple_silicon = false;
  Json to_json() const;
};

// Reply of `system_memory`, in bytes; available + used == total.
struct SystemMemory {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t app_bytes = 0;
  Json to_json() const;
};

// GiB to one decimal, halves away from zero, narrowed to f32 (16.7, 1.3).
float total_ram_gb(uint64_t bytes);
// Total and available (clamped to total) into a record with used = the rest.
SystemMemory memory_record(uint64_t total, uint64_t available, uint64_t app);

// -- parsers of the tools' output ------------------------------------------------

// The digits right after the first "page size of "; nullopt when missing or
// too large.
std::optional<uint64_t> parse_page_size(std::string_view text);
// The first line that starts with `label` + ":" decides: its ASCII digits
// after the label form the number; nullopt when no line matches, it holds no
// digit, or the number is too large.
std::optional<uint64_t> parse_vm_stat_line(std::string_view text, std::string_view label);

// -- the macOS tools ---------------------------------------------------------------

struct Tools {
  std::string sysctl = "/usr/sbin/sysctl";
  std::string vm_stat = "/usr/bin/vm_stat";
  std::string ps = "/bin/ps";
  std::chrono::milliseconds timeout{5000};  // per child process
};

// `sysctl -n {name}` as a number. Errors: "sysctl spawn: {}",
// "sysctl {name} exited {status}: {stderr}", "parse sysctl {name} = {quoted}: {reason}",
// "sysctl {name} timed out after {ms} ms".
Result<uint64_t> sysctl_u64(const Tools& tools, std::string_view name);
// Free + inactive + speculative + purgeable pages times the page size (4096
// when not printed), saturating. Errors: "vm_stat spawn: {}",
// "vm_stat exited {status}", "vm_stat timed out after {ms} ms".
Result<uint64_t> read_available_bytes(const Tools& tools);
// This process's resident size (`ps -o rss= -p {pid}`, KiB) in bytes.
// Errors: "ps spawn: {}", "parse rss: {reason}", "ps timed out after {ms} ms".
Result<uint64_t> read_app_rss_bytes(const Tools& tools);

// -- providers -------------------------------------------------------------------------

class Provider {
 public:
  virtual ~Provider() = default;
  virtual Result<HardwareInfo> hardware_info() = 0;
  virtual Result<SystemMemory> system_memory() = 0;
};

// The system tools. hardware_info / system_memory fail only with the
// "hw.memsize" probe's error; the other probes give false / 0 on failure.
std::shared_ptr<Provider> tools_provider(Tools tools = {});

// /proc: MemTotal and MemAvailable of meminfo, "CPU implementer : 0x61" in
// cpuinfo (Apple), VmRSS of self/status. Errors: "read {path}: {reason}",
// "{path}: no MemTotal".
std::shared_ptr<Provider> proc_provider(std::filesystem::path proc_root = "/proc");

// The provider of this platform: the /proc one on Linux, the tools elsewhere.
std::shared_ptr<Provider> platform_provider();

// The neighbours of the probes, one set per app.
struct Services {
  // Where the figures come from, never null; the real one is
  // `platform_provider()`.
  std::shared_ptr<Provider> provider;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

// The command bodies, through the app's provider.
Result<HardwareInfo> hardware_info(const fw::AppHandle& app);
Result<SystemMemory> system_memory(const fw::AppHandle& app);

}  // namespace korvale::hardware
