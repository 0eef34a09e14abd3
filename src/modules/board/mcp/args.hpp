// Small readers shared by the agent tools: a required text argument, a
// board's current version and the overlap test of the query filter.
//
// Pure helpers except `board_version`, which reads the board's metadata on
// every call (nothing is cached). Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::board::mcp::handler {

// The member `name` of `args` when `args` is an object and the member a JSON
// string (the empty string included); otherwise the error
// "missing required argument: {name}".
Result<std::string> arg_str(const Json& args, std::string_view name);

// The version in the board's metadata; the store's errors ("rejected board
// id: {}", "read meta: {}", "decode meta: {}") unchanged.
Result<std::uint64_t> board_version(const fw::AppHandle& app, std::string_view board_id);

// Whether the element's rectangle (x, y, width, height) meets the box
// (x_min, x_max, y_min, y_max): x <= x_max, x + width >= x_min, y <= y_max,
// y + height >= y_min, so touching edges count. Members that are absent or
// not numbers count as 0.
bool overlaps(const Json& element, const Json& box);

}  // namespace korvale::board::mcp::handler
