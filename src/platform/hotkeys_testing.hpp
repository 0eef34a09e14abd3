// Test hooks of the system side of the global hot keys (process-wide): what
// other applications hold and whether the system refuses to unregister.
// A test that uses them calls `reset()` in its fixture's SetUp. Thread-safe.
#pragma once

#include <optional>
#include <string>

#include "platform/hotkeys.hpp"

namespace korvale::platform::testing::hotkeys {

// Nothing held by other applications; unregistering works.
void reset();

// Another application holds (or releases) `combo`: registering it is refused.
void set_taken(const platform::hotkeys::Combo& combo, bool taken = true);

// Makes `Registry::unregister_all` fail with `error` (nullopt: it works).
void fail_unregister_all(std::optional<std::string> error);

}  // namespace korvale::platform::testing::hotkeys
