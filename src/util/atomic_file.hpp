// Atomic replacement of a file: the bytes go to a temporary sibling named
// after the target, are flushed to disk, and the sibling is renamed over the
// target. A failed write leaves the previous file untouched and removes the
// sibling. The new file is readable and writable by its owner only (0600):
// these are per-user files.
//
// This file owns the temporary siblings' names. Each has one of three shapes,
// all ending in ".partial" (<uuid>: a UUID v4, lower-case and hyphenated):
//   "<name>.partial"         `partial_path`: one writer at a time per target
//   "<name>.<uuid>.partial"  `unique_partial_path`: writers that may overlap
//   "<stem>.<uuid>.partial"  `stem_partial_path`: the last extension replaced
// A process killed mid-write leaves its sibling behind; every store lists the
// folders and target names it writes as `PartialSet`s, and start-up removes
// what matches with `sweep_partials`, so the old or the new file remains and
// nothing else.
//
// Error texts name the failed step: "write: {}", "sync: {}", "rename: {}".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvale::util {

// The default sibling: "<target>.partial" (e.g. "tasks.json.partial").
std::filesystem::path partial_path(const std::filesystem::path& target);
// "<target>.<uuid>.partial" ("settings.json.<uuid>.partial").
std::filesystem::path unique_partial_path(const std::filesystem::path& target);
// The target's last extension replaced by "<uuid>.partial" ("meta.json" ->
// "meta.<uuid>.partial"; a name without an extension keeps it whole).
std::filesystem::path stem_partial_path(const std::filesystem::path& target);

// True when `name` is a sibling of one of the three shapes for a target whose
// file name matches `target_pattern` ('*' matches any run of characters,
// also none; everything else matches itself).
bool is_partial_sibling(std::string_view name, std::string_view target_pattern);

// What one store writes: a folder and the file names of its targets there.
struct PartialSet {
  std::filesystem::path folder;
  std::vector<std::string> targets;  // patterns, as for is_partial_sibling
  int depth = 0;                     // also the folders up to this many levels below
};

// Removes from the set's folder (and its subfolders down to `depth`, links
// never followed) every regular file whose name is a sibling of one of the
// set's targets; links, folders and other names are left alone. A missing
// folder is nothing to do. Answers how many files were removed; a failed
// removal is logged ("[korvale sweep] remove {path}: {reason}"). Call it only
// while no writer of the set runs (at start-up).
std::size_t sweep_partials(const PartialSet& set);

// Writes `bytes` to `target` atomically. `partial` overrides the sibling path
// (it must live in the same folder). The parent folder must exist. The
// sibling, and so the target, gets permission bits `mode` (before any byte is
// written, also when a stale sibling with other bits was left behind).
Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                          const std::optional<std::filesystem::path>& partial = std::nullopt,
                          mode_t mode = 0600);

}  // namespace korvale::util
