// Keep-awake assertions, the power source and the lid-sleep tool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/services.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/power.hpp"
#include "platform/power.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace power = korvale::remote::power;

namespace {

class RemotePower : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::power::testing::reset();
    platform::power::testing::set_power_supply_root(home_.root() / "supplies");
    start_app();
  }
  void TearDown() override {
    stop_app();
    platform::power::testing::reset();
  }
  // Remote hosting's application, with the tools and clock of this test as
  // its power services; a new one starts with nothing held and nothing cached.
  void start_app() {
    auto bare = fw::Builder().build({});
    ASSERT_TRUE(bare) << bare.error();
    app_.emplace(std::move(*bare));
    remote::host_app::APP.reset();
    remote::host_app::APP.set(fw::WeakAppHandle(app_->handle()));
    services_.emplace(app_->handle(), [this](power::Services& s) {
      s.tool_program = [this](std::string_view path) {
        std::lock_guard lock(mu_);
        auto it = substitutes_.find(std::string(path));
        return it == substitutes_.end() ? std::string(path) : it->second;
      };
      s.clock = [this, real = s.clock] {
        std::function<std::chrono::steady_clock::time_point()> clock;
        {
          std::lock_guard lock(mu_);
          clock = clock_;
        }
        return clock ? clock() : real();
      };
    });
  }
  void stop_app() {
    services_.reset();
    remote::host_app::APP.reset();
    app_.reset();
  }
  void restart_app() {
    stop_app();
    start_app();
  }
  // Runs `script` in place of the tool at `absolute_path`.
  void substitute_tool(const std::string& absolute_path, std::string script) {
    std::lock_guard lock(mu_);
    substitutes_[absolute_path] = std::move(script);
  }
  void set_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
    std::lock_guard lock(mu_);
    clock_ = std::move(clock);
  }
  void supply(const std::string& name, const std::string& type, bool online) {
    auto dir = home_.root() / "supplies" / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "type") << type << "\n";
    std::ofstream(dir / "online") << (online ? "1" : "0") << "\n";
  }
  // A script standing in for a system tool; it counts its runs in `<path>.runs`.
  std::string tool(const std::string& name, const std::string& body) {
    auto path = home_.root() / name;
    std::ofstream(path) << "#!/bin/sh\necho run >> '" << path.string() << ".runs'\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  int runs(const std::string& path) {
    std::ifstream in(path + ".runs");
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
  }
  testsupport::TempHome home_;
  std::mutex mu_;
  std::map<std::string, std::string> substitutes_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::optional<fw::App> app_;
  std::optional<fw::ScopedServices<power::Services>> services_;
};

}  // namespace

TEST_F(RemotePower, AssertionsAreTakenOnceAndAllReleased) {
  EXPECT_FALSE(power::is_held());
  power::release_all();
  EXPECT_FALSE(power::is_held());
  power::apply(true);
  power::apply(true);
  EXPECT_TRUE(power::is_held());
  EXPECT_EQ(platform::power::testing::created_count(), 2u);
  power::release_all();
  EXPECT_FALSE(power::is_held());
  EXPECT_EQ(platform::power::testing::held_count(), 0u);

  platform::power::testing::refuse_assertions(true);
  power::apply(true);
  EXPECT_FALSE(power::is_held());
  platform::power::testing::refuse_assertions(false);
  power::apply(true);
  EXPECT_TRUE(power::is_held());
  power::apply(false);
  EXPECT_FALSE(power::is_held());

  // The assertions belong to the application: held ones end with it, and
  // without one nothing is taken.
  power::apply(true);
  EXPECT_EQ(platform::power::testing::held_count(), 2u);
  stop_app();
  EXPECT_EQ(platform::power::testing::held_count(), 0u);
  power::apply(true);
  EXPECT_FALSE(power::is_held());
  EXPECT_EQ(platform::power::testing::held_count(), 0u);
}

TEST_F(RemotePower, PowerSourceFromSupplies) {
  EXPECT_EQ(power::on_ac_power(), std::nullopt);  // nothing listed
  supply("BAT0", "Battery", false);
  EXPECT_EQ(power::on_ac_power(), false);
  supply("AC", "Mains", true);
  EXPECT_EQ(power::on_ac_power(), true);
}

TEST_F(RemotePower, PmsetOutputTable) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"  SleepDisabled\t\t1\n", false},
      {"SleepDisabled 0", true},
      {" SleepDisabled   0\r\n", true},
      {"SleepDisabled\n", std::nullopt},
      {"SleepDisabled 10\n", std::nullopt},
      {"System-wide power settings:\n SleepDisabled 1\n SleepDisabled 0\n", false},
      {"standby 1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(power::parse_pmset_sleep_disabled(text), expected) << text;
}

TEST_F(RemotePower, LidQueryIsCachedAndNeedsABattery) {
  auto pmset = tool("pmset", "printf ' SleepDisabled 0\\n'");
  substitute_tool(std::string(power::kPmset), pmset);
  auto t = std::chrono::steady_clock::now();
  set_clock([&] { return t; });

  EXPECT_EQ(power::lid_will_sleep(), std::nullopt);  // no battery: the tool never runs
  EXPECT_EQ(runs(pmset), 0);
  restart_app();

  supply("BAT0", "Battery", true);
  EXPECT_EQ(power::lid_will_sleep(), true);
  t += std::chrono::seconds(10);
  EXPECT_EQ(power::lid_will_sleep(), true);
  EXPECT_EQ(runs(pmset), 1);
  t += std::chrono::seconds(20);
  EXPECT_EQ(power::lid_will_sleep(), true);
  EXPECT_EQ(runs(pmset), 2);
}

TEST_F(RemotePower, LidSwitchAnswersAndClearsTheCache) {
  // Without the tool (as on Linux): the start error, nothing changed.
  auto missing = power::remote_set_lid_sleep(true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("osascript: ", 0), 0u) << missing.error();

  auto args = home_.root() / "args";
  auto osascript = tool("osascript", "printf '%s\\n' \"$@\" > '" + args.string() + "'");
  substitute_tool(std::string(power::kOsascript), osascript);
  ASSERT_TRUE(power::remote_set_lid_sleep(true));
  std::ifstream in(args);
  std::string e, script;
  std::getline(in, e);
  std::getline(in, script);
  EXPECT_EQ(e, "-e");
  EXPECT_EQ(script, "do shell script \"/usr/bin/pmset -a disablesleep 1\" with administrator privileges");
  ASSERT_TRUE(power::remote_set_lid_sleep(false));
  std::ifstream in2(args);
  std::getline(in2, e);
  std::getline(in2, script);
  EXPECT_NE(script.find("disablesleep 0"), std::string::npos);

  // A cancelled dialog keeps the cache; a refusal names the tool's complaint.
  auto pmset = tool("pmset", "echo 'SleepDisabled 1'");
  substitute_tool(std::string(power::kPmset), pmset);
  supply("BAT0", "Battery", true);
  EXPECT_EQ(power::lid_will_sleep(), false);
  substitute_tool(std::string(power::kOsascript),
                                  tool("cancel", "echo 'execution error: User canceled. (-128)' >&2; exit 1"));
  EXPECT_EQ(power::remote_set_lid_sleep(true).error(), "cancelled");
  EXPECT_EQ(power::lid_will_sleep(), false);
  EXPECT_EQ(runs(pmset), 1);
  substitute_tool(std::string(power::kOsascript), tool("refuse", "echo '  no way  ' >&2; exit 1"));
  EXPECT_EQ(power::remote_set_lid_sleep(true).error(), "pmset refused: no way");
  substitute_tool(std::string(power::kOsascript), tool("ok", "exit 0"));
  ASSERT_TRUE(power::remote_set_lid_sleep(false));
  EXPECT_EQ(power::lid_will_sleep(), false);
  EXPECT_EQ(runs(pmset), 2);  // the success emptied the cache
}
