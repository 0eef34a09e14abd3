// Atomic replacement of a file: the bytes go to a sibling named after the
// target with ".partial" appended (or a caller-chosen sibling), are flushed to
// disk, and the sibling is renamed over the target. A failed write leaves the
// previous file untouched and removes the sibling. The new file is readable
// and writable by its owner only (0600): these are per-user files.
//
// Error texts name the failed step: "write: {}", "sync: {}", "rename: {}".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

// The default sibling: "<target>.partial" (e.g. "tasks.json.partial").
std::filesystem::path partial_path(const std::filesystem::path& target);

// Writes `bytes` to `target` atomically. `partial` overrides the sibling path
// (it must live in the same folder). The parent folder must exist. The
// sibling, and so the target, gets permission bits `mode` (before any byte is
// written, also when a stale sibling with other bits was left behind).
Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                          const std::optional<std::filesystem::path>& partial = std::nullopt,
                          mode_t mode = 0600);

}  // namespace korvale::util
