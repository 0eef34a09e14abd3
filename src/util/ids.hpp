// Ids that become path components, and joining that cannot leave its root.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

// Accepts a single, plain path component: not empty, not "." or "..", no "/"
// or "\\", no NUL or other control character. Error: "invalid id: {quoted}".
Result<void> validate_id(std::string_view id);

// `root / component` for a validated component.
Result<std::filesystem::path> join_id(const std::filesystem::path& root, std::string_view id);

// Joins a relative path below `root`, refusing absolute paths and any ".."
// that would climb out of it (checked lexically; symlinks are not followed).
// Error: "path escapes its root: {quoted}".
Result<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view relative);

}  // namespace korvale::util
