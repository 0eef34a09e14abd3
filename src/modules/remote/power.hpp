// Keep-awake while remote hosting is on, and the machine's power state for
// the remote status block.
//
// Keep-awake holds two idle-sleep assertions (system and display) through the
// platform power layer; switching on twice creates nothing new. The lid-sleep
// state is read from the system's `pmset -g` output ("SleepDisabled" line)
// and cached for 30 s; switching it runs `osascript` with administrator
// rights. Both tools are run by absolute path with a 5 s limit, so a status
// snapshot on the main thread can never hang behind them. Linux has neither
// tool: the lid state is unknown and switching it answers the start error.
//
// The held ids and the lid cache belong to remote hosting's application (see
// host_app.hpp); while there is none nothing is held and nothing cached.
// Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "framework/services.hpp"

namespace korvale::remote::power {

inline constexpr std::string_view kAssertionName = "Korvale Remote session";
inline constexpr std::string_view kPmset = "/usr/bin/pmset";
inline constexpr std::string_view kOsascript = "/usr/bin/osascript";

// true: take the keep-awake assertions unless held; false: release_all.
void apply(bool on);
void release_all();
bool is_held();

// Mains power (true), another source (false), unknown (nullopt).
std::optional<bool> on_ac_power();
// Whether closing the lid sleeps the machine; nullopt when it cannot be told.
std::optional<bool> lid_will_sleep();
// Switches the system's sleep off (true) or back on (false): "cancelled",
// "pmset refused: {}", "osascript: {}" on failure.
Result<void> set_lid_sleep_disabled(bool disable);

// The lid answer in `pmset -g` output: the first trimmed line beginning with
// "SleepDisabled" decides by its last word ("0" → true, "1" → false).
std::optional<bool> parse_pmset_sleep_disabled(std::string_view output);

// The command body: switches lid sleep and, on success, flushes the status.
Result<void> remote_set_lid_sleep(bool disable);

// The system tools and the clock of the lid cache, one set per app (see
// framework/services.hpp).
struct Services {
  // The program to run for the system tool at `absolute_path` (kPmset,
  // kOsascript); errors still name the tool's own path.
  std::function<std::string(std::string_view absolute_path)> tool_program;
  // The steady clock of the lid cache.
  std::function<std::chrono::steady_clock::time_point()> clock;

  static Services defaults();
};

}  // namespace korvale::remote::power
