// The machine's power management: idle-sleep inhibitors and power sources.
//
// Inhibitors: each assertion is one idle-inhibitor lock of the login manager
// (systemd-logind over the system bus), held by its file descriptor until
// released. Where no login manager is reachable (containers, CI) the
// assertion is recorded instead, so callers and tests see the same ids and
// counts either way.
//
// Power sources come from /sys/class/power_supply (each entry's "type" and
// "online"); tests point the reader at a folder of their own.
//
// Process-wide and thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::platform::power {

enum class Assertion { PreventIdleSystemSleep, PreventIdleDisplaySleep };

// Creates an assertion named `name`; answers its id, or nullopt when the
// system refused it.
std::optional<std::uint32_t> create_assertion(Assertion kind, std::string_view name);
// Releases an assertion created here; unknown ids are ignored.
void release_assertion(std::uint32_t id);

// The type of the source that provides power: "AC Power" when a mains
// supply is online, "Battery Power" when only batteries are; nullopt when
// the power sources cannot be read or none is listed.
std::optional<std::string> providing_source_type();
// The batteries present ("Battery" entries); nullopt when unreadable.
std::optional<std::vector<std::string>> battery_sources();

namespace testing {
// Back to the defaults: the real sysfs folder, no refused assertions, counts zeroed.
void reset();
// Reads power supplies from `root` instead of /sys/class/power_supply.
void set_power_supply_root(std::filesystem::path root);
// Makes the next creations fail (true) or work (false).
void refuse_assertions(bool refuse);
// Assertions created since reset, and those held now.
std::size_t created_count();
std::size_t held_count();
}  // namespace testing

}  // namespace korvale::platform::power
