// Probe parsers, rounding, the tool path with fake tools, and /proc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "modules/models/hardware/hardware.hpp"
#include "util/json_write.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;

namespace {

class FakeTools : public ::testing::Test {
 protected:
  // Writes an executable shell script and answers its path.
  std::string tool(const std::string& name, const std::string& body) {
    fs::path p = home_.root() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  hardware::Tools tools(const std::string& sysctl_body, const std::string& vm_body = "exit 1",
                        const std::string& ps_body = "") {
    hardware::Tools t;
    t.sysctl = tool("sysctl", sysctl_body);
    t.vm_stat = tool("vm_stat", vm_body);
    t.ps = tool("ps", ps_body);
    return t;
  }
  testsupport::TempHome home_;
};

}  // namespace

TEST(HardwareParse, RoundingToOneDecimal) {
  EXPECT_EQ(util::to_json_compact(util::json_f32(hardware::total_ram_gb(17179869184ull))), "16.0");
  EXPECT_EQ(util::to_json_compact(util::json_f32(hardware::total_ram_gb(17985000000ull))), "16.7");
  EXPECT_EQ(util::to_json_compact(util::json_f32(hardware::total_ram_gb(1342177280ull))), "1.3");
  auto m = hardware::memory_record(100, 150, 7);
  EXPECT_EQ(m.to_json().dump(), R"({"total_bytes":100,"available_bytes":100,"used_bytes":0,"app_bytes":7})");
}

TEST(HardwareParse, VmStatPageSizeAndCounters) {
  const std::string out =
      "Mach Virtual Memory Statistics: (page size of 16384 bytes)\r\n"
      "Pages free:                                 100.\r\n"
      "Pages free extra:                           999.\n"
      "Pages active:                               777.\n"
      "Pages inactive:                             200.\n"
      "Pages speculative:                           50.";
  EXPECT_EQ(hardware::parse_page_size(out), 16384u);
  EXPECT_EQ(hardware::parse_vm_stat_line(out, "Pages free"), 100u);
  EXPECT_EQ(hardware::parse_vm_stat_line(out, "Pages speculative"), 50u);
  EXPECT_EQ(hardware::parse_vm_stat_line(out, "Pages purgeable"), std::nullopt);
  EXPECT_EQ(hardware::parse_page_size("no marker"), std::nullopt);
  EXPECT_EQ(hardware::parse_page_size("page size of x"), std::nullopt);
  EXPECT_EQ(hardware::parse_page_size("page size of 99999999999999999999999"), std::nullopt);
  // The first matching line decides even when it holds no digit.
  EXPECT_EQ(hardware::parse_vm_stat_line("Pages free: none\nPages free: 5.\n", "Pages free"), std::nullopt);
  EXPECT_EQ(hardware::parse_vm_stat_line("Pages free more: 9\nPages free: 5.\n", "Pages free"), 5u);
}

TEST_F(FakeTools, SysctlTextsAndValues) {
  struct Case {
    std::string body;
    Result<uint64_t> expected;
  };
  const Case cases[] = {
      {"echo '   17179869184'", 17179869184ull},
      {"echo abc", fail("parse sysctl hw.memsize = \"abc\": invalid digit found in string")},
      {"printf ''", fail("parse sysctl hw.memsize = \"\": cannot parse integer from empty string")},
      {"echo 'unknown oid' >&2; exit 3", fail("sysctl hw.memsize exited exit status: 3: unknown oid")},
  };
  for (const auto& c : cases) EXPECT_EQ(hardware::sysctl_u64(tools(c.body), "hw.memsize"), c.expected) << c.body;
  hardware::Tools missing;
  missing.sysctl = (home_.root() / "nope").string();
  EXPECT_EQ(hardware::sysctl_u64(missing, "hw.memsize"), Result<uint64_t>(fail("sysctl spawn: No such file or directory")));
}

TEST_F(FakeTools, ToolProviderCombinesTheProbes) {
  auto t = tools(R"(case "$2" in hw.memsize) echo 1073741824;; *) echo 2;; esac)",
                 "echo 'Mach (page size of 16384 bytes)'; echo 'Pages free: 100.'; echo 'Pages inactive: 200.';"
                 " echo 'Pages speculative: 50.'",
                 "echo ' 123456 '");
  auto info = hardware::tools_provider(t)->hardware_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->to_json().dump(), R"({"total_ram_gb":1.0,"apple_silicon":false})");
  auto mem = hardware::tools_provider(t)->system_memory();
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->available_bytes, 5734400u);
  EXPECT_EQ(mem->used_bytes, 1073741824u - 5734400u);
  EXPECT_EQ(mem->app_bytes, 126418944u);
  // vm_stat failing and ps printing nothing give zeros, not errors.
  auto bare = hardware::tools_provider(tools("echo 1000", "exit 1", "exit 0"))->system_memory();
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->to_json().dump(), R"({"total_bytes":1000,"available_bytes":0,"used_bytes":1000,"app_bytes":0})");
}

TEST_F(FakeTools, AHangingToolEndsWithAnErrorAtTheLimit) {
  EXPECT_EQ(hardware::Tools{}.timeout, std::chrono::milliseconds(5000));
  auto t = tools("sleep 30");
  t.timeout = std::chrono::milliseconds(200);
  EXPECT_EQ(hardware::sysctl_u64(t, "hw.memsize"),
            Result<uint64_t>(fail("sysctl hw.memsize timed out after 200 ms")));
  auto p = hardware::tools_provider(t)->hardware_info();
  ASSERT_FALSE(p);
}

TEST_F(FakeTools, ProcProviderReadsMeminfoAndCpuinfo) {
  fs::path root = home_.root() / "proc";
  fs::create_directories(root / "self");
  std::ofstream(root / "meminfo") << "MemTotal:       16777216 kB\nMemFree: 1 kB\nMemAvailable:    8388608 kB\n";
  std::ofstream(root / "cpuinfo") << "processor\t: 0\nCPU implementer\t: 0x61\n";
  std::ofstream(root / "self" / "status") << "Name: x\nVmRSS:\t  2048 kB\n";
  auto p = hardware::proc_provider(root);
  EXPECT_EQ(p->hardware_info()->to_json().dump(), R"({"total_ram_gb":16.0,"apple_silicon":true})");
  EXPECT_EQ(p->system_memory()->to_json().dump(),
            R"({"total_bytes":17179869184,"available_bytes":8589934592,"used_bytes":8589934592,"app_bytes":2097152})");
  fs::remove(root / "meminfo");
  EXPECT_FALSE(p->system_memory());
}

class HardwareLinux : public testsupport::AppFixture {};

// The bodies read the app's provider: this machine's by default, another one
// for a scope.
TEST_F(HardwareLinux, FiguresOfThisMachineAreConsistentAndTheProviderIsTheApps) {
  run_app([&](const fw::AppHandle& app) {
    auto mem = hardware::system_memory(app);
    ASSERT_TRUE(mem) << mem.error();
    EXPECT_GT(mem->total_bytes, 0u);
    EXPECT_LE(mem->available_bytes, mem->total_bytes);
    EXPECT_LE(mem->used_bytes, mem->total_bytes);
    EXPECT_EQ(mem->available_bytes + mem->used_bytes, mem->total_bytes);
    EXPECT_GT(mem->app_bytes, 0u);
    auto info = hardware::hardware_info(app);
    ASSERT_TRUE(info) << info.error();
    EXPECT_GT(info->total_ram_gb, 0.0f);

    const fs::path root = home_.root() / "proc";
    fs::create_directories(root / "self");
    std::ofstream(root / "meminfo") << "MemTotal:       16777216 kB\nMemAvailable:    8388608 kB\n";
    std::ofstream(root / "cpuinfo") << "CPU implementer\t: 0x61\n";
    std::ofstream(root / "self" / "status") << "VmRSS:\t  2048 kB\n";
    {
      fw::ScopedServices<hardware::Services> fake(app, [&](hardware::Services& s) {
        s.provider = hardware::proc_provider(root);
      });
      EXPECT_EQ(hardware::hardware_info(app)->to_json().dump(), R"({"total_ram_gb":16.0,"apple_silicon":true})");
      EXPECT_EQ(hardware::system_memory(app)->total_bytes, 17179869184u);
    }
    EXPECT_EQ(hardware::system_memory(app)->total_bytes, mem->total_bytes);
  });
}
