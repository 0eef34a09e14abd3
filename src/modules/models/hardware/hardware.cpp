#include "modules/models/hardware/hardware.hpp"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <fmt/core.h>

#include "framework/process.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace korvale::hardware {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t a = s.find_first_not_of(ws);
  if (a == s.npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? kMax : out;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? kMax : out;
}

std::optional<uint64_t> digits_to_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  auto r = util::parse_u64(digits);
  if (!r) return std::nullopt;
  return *r;
}

// A tool run that could not finish: the start failure or the time limit.
struct RunFailure {
  bool timed_out = false;
  std::string reason;  // the system's text, without the program's name
};

std::expected<fw::process::Output, RunFailure> run_tool(const std::vector<std::string>& argv,
                                                        const Tools& tools) {
  fw::process::Options opts;
  opts.timeout = tools.timeout;
  auto r = fw::process::run(argv, opts);
  if (r) return std::move(*r);
  RunFailure f;
  f.reason = r.error();
  const std::string prefix = argv[0] + ": ";
  if (f.reason.starts_with(prefix)) f.reason.erase(0, prefix.size());
  f.timed_out = f.reason.starts_with("timed out after ");
  return std::unexpected(std::move(f));
}

Result<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(fmt::format("read {}: {}", p.string(), std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ToolsProvider : public Provider {
 public:
  explicit ToolsProvider(Tools tools) : tools_(std::move(tools)) {}

  Result<HardwareInfo> hardware_info() override {
    auto total = sysctl_u64(tools_, "hw.memsize");
    if (!total) return fail(total.error());
    HardwareInfo info;
    info.total_ram_gb = total_ram_gb(*total);
    auto arm = sysctl_u64(tools_, "hw.optional.arm64");
    info.apple_silicon = arm && *arm == 1;
    return info;
  }

  Result<SystemMemory> system_memory() override {
    auto total = sysctl_u64(tools_, "hw.memsize");
    if (!total) return fail(total.error());
    uint64_t available = read_available_bytes(tools_).value_or(0);
    uint64_t app = read_app_rss_bytes(tools_).value_or(0);
    return memory_record(*total, available, app);
  }

 private:
  Tools tools_;
};

class ProcProvider : public Provider {
 public:
  explicit ProcProvider(std::filesystem::path root) : root_(std::move(root)) {}

  Result<HardwareInfo> hardware_info() override {
    auto total = mem_total();
    if (!total) return fail(total.error());
    HardwareInfo info;
    info.total_ram_gb = total_ram_gb(*total);
    auto cpu = read_text(root_ / "cpuinfo");
    info.apple_silicon = cpu && apple_implementer(*cpu);
    return info;
  }

  Result<SystemMemory> system_memory() override {
    auto meminfo = read_text(root_ / "meminfo");
    if (!meminfo) return fail(meminfo.error());
    auto total = parse_vm_stat_line(*meminfo, "MemTotal");
    if (!total) return fail(fmt::format("{}: no MemTotal", (root_ / "meminfo").string()));
    uint64_t available = saturating_mul(parse_vm_stat_line(*meminfo, "MemAvailable").value_or(0), 1024);
    uint64_t app = 0;
    if (auto status = read_text(root_ / "self" / "status"))
      app = saturating_mul(parse_vm_stat_line(*status, "VmRSS").value_or(0), 1024);
    return memory_record(saturating_mul(*total, 1024), available, app);
  }

 private:
  Result<uint64_t> mem_total() const {
    auto meminfo = read_text(root_ / "meminfo");
    if (!meminfo) return fail(meminfo.error());
    auto total = parse_vm_stat_line(*meminfo, "MemTotal");
    if (!total) return fail(fmt::format("{}: no MemTotal", (root_ / "meminfo").string()));
    return saturating_mul(*total, 1024);
  }

  // Any "CPU implementer" line naming Apple (0x61).
  static bool apple_implementer(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string_view line = text.substr(pos, end == text.npos ? text.npos : end - pos);
      if (line.starts_with("CPU implementer")) {
        size_t colon = line.find(':');
        if (colon != line.npos && trim(line.substr(colon + 1)) == "0x61") return true;
      }
      if (end == text.npos) break;
      pos = end + 1;
    }
    return false;
  }

  std::filesystem::path root_;
};

}  // namespace

Json HardwareInfo::to_json() const {
  Json j = Json::object();
  j["total_ram_gb"] = util::json_f32(total_ram_gb);
  j["apple_silicon"] = apple_silicon;
  return j;
}

Json SystemMemory::to_json() const {
  Json j = Json::object();
  j["total_bytes"] = total_bytes;
  j["available_bytes"] = available_bytes;
  j["used_bytes"] = used_bytes;
  j["app_bytes"] = app_bytes;
  return j;
}

float total_ram_gb(uint64_t bytes) {
  double gib = static_cast<double>(bytes) / 1073741824.0;
  return static_cast<float>(std::round(gib * 10.0) / 10.0);
}

SystemMemory memory_record(uint64_t total, uint64_t available, uint64_t app) {
  SystemMemory m;
  m.total_bytes = total;
  m.available_bytes = std::min(available, total);
  m.used_bytes = total - m.available_bytes;
  m.app_bytes = app;
  return m;
}

std::optional<uint64_t> parse_page_size(std::string_view text) {
  constexpr std::string_view marker = "page size of ";
  size_t at = text.find(marker);
  if (at == text.npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  return digits_to_u64(rest.substr(0, n));
}

std::optional<uint64_t> parse_vm_stat_line(std::string_view text, std::string_view label) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == text.npos ? text.npos : end - pos);
    if (end != text.npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > label.size() && line.starts_with(label) && line[label.size()] == ':') {
      std::string digits;
      for (char c : line.substr(label.size()))
        if (c >= '0' && c <= '9') digits += c;
      return digits_to_u64(digits);
    }
    if (end == text.npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

Result<uint64_t> sysctl_u64(const Tools& tools, std::string_view name) {
  auto out = run_tool({tools.sysctl, "-n", std::string(name)}, tools);
  if (!out) {
    if (out.error().timed_out) return fail(fmt::format("sysctl {} {}", name, out.error().reason));
    return fail(fmt::format("sysctl spawn: {}", out.error().reason));
  }
  if (!out->success())
    return fail(fmt::format("sysctl {} exited {}: {}", name, out->status_text(), trim(out->stderr_text)));
  std::string_view text = trim(out->stdout_text);
  auto value = util::parse_u64(text);
  if (!value) return fail(fmt::format("parse sysctl {} = {}: {}", name, util::debug_quote(text), value.error()));
  return *value;
}

Result<uint64_t> read_available_bytes(const Tools& tools) {
  auto out = run_tool({tools.vm_stat}, tools);
  if (!out) {
    if (out.error().timed_out) return fail(fmt::format("vm_stat {}", out.error().reason));
    return fail(fmt::format("vm_stat spawn: {}", out.error().reason));
  }
  if (!out->success()) return fail(fmt::format("vm_stat exited {}", out->status_text()));
  const std::string& text = out->stdout_text;
  uint64_t page = parse_page_size(text).value_or(4096);
  uint64_t pages = 0;
  for (auto label : {"Pages free", "Pages inactive", "Pages speculative", "Pages purgeable"})
    pages = saturating_add(pages, parse_vm_stat_line(text, label).value_or(0));
  return saturating_mul(pages, page);
}

Result<uint64_t> read_app_rss_bytes(const Tools& tools) {
  auto out = run_tool({tools.ps, "-o", "rss=", "-p", std::to_string(::getpid())}, tools);
  if (!out) {
    if (out.error().timed_out) return fail(fmt::format("ps {}", out.error().reason));
    return fail(fmt::format("ps spawn: {}", out.error().reason));
  }
  auto kib = util::parse_u64(trim(out->stdout_text));
  if (!kib) return fail(fmt::format("parse rss: {}", kib.error()));
  return saturating_mul(*kib, 1024);
}

std::shared_ptr<Provider> tools_provider(Tools tools) { return std::make_shared<ToolsProvider>(std::move(tools)); }

std::shared_ptr<Provider> proc_provider(std::filesystem::path proc_root) {
  return std::make_shared<ProcProvider>(std::move(proc_root));
}

std::shared_ptr<Provider> platform_provider() {
#ifdef __APPLE__
  return tools_provider();
#else
  return proc_provider();
#endif
}

Services Services::defaults() { return Services{platform_provider()}; }

Result<HardwareInfo> hardware_info(const fw::AppHandle& app) { return services(app).provider->hardware_info(); }
Result<SystemMemory> system_memory(const fw::AppHandle& app) { return services(app).provider->system_memory(); }

}  // namespace korvale::hardware
