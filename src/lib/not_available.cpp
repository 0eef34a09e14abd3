#include "lib/not_available.hpp"

#include <algorithm>
#include <vector>

namespace korvale_lib::not_available {

namespace {

// Commands whose owning module has not landed yet, grouped by owner. A module
// that plugs in its bodies (lib/commands/bodies.cpp) removes its names here;
// the list is empty when Korvale is complete.
const std::vector<std::string_view> kCommands = {};

// Neighbour services the shell calls whose owners have not landed: each exists
// in its owner's module and does nothing observable until the owner fills it in.
const std::vector<std::string_view> kServices = {};

}  // namespace

std::span<const std::string_view> services() { return kServices; }

std::string text(std::string_view what) {
  std::string out(what);
  out += " is not available yet";
  return out;
}

std::span<const std::string_view> commands() { return kCommands; }

bool listed(std::string_view command) {
  return std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
}

}  // namespace korvale_lib::not_available
