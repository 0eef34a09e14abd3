// What has not been built yet. Commands (and neighbour services) whose owning
// module has not landed answer "{what} is not available yet"; the commands in
// that state are listed in one place, not_available.cpp, and each module's
// work removes its own entries.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvale_lib::not_available {

// "{what} is not available yet".
std::string text(std::string_view what);

// The commands still waiting for their owner's body.
std::span<const std::string_view> commands();

// Neighbour services that exist as placeholders until their owner lands.
std::span<const std::string_view> services();

// True when `command` is in that list.
bool listed(std::string_view command);

}  // namespace korvale_lib::not_available
