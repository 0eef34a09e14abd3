#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/log.hpp"
#include "util/staged_file.hpp"
#include "util/uuid.hpp"

namespace korvale::util {

namespace fs = std::filesystem;

fs::path partial_path(const fs::path& target) {
  fs::path p = target;
  p += ".partial";
  return p;
}

fs::path unique_partial_path(const fs::path& target) {
  fs::path p = target;
  p += "." + uuid_v4() + ".partial";
  return p;
}

fs::path stem_partial_path(const fs::path& target) {
  fs::path p = target;
  p.replace_extension(uuid_v4() + ".partial");
  return p;
}

namespace {

std::string err_text() { return std::strerror(errno); }

constexpr std::string_view kPartial = ".partial";
constexpr std::size_t kUuidLength = 36;

// '*' matches any run of characters; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (glob_match(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  return !text.empty() && text.front() == pattern.front() && glob_match(pattern.substr(1), text.substr(1));
}

// The pattern of the stems of the names `pattern` matches: without its last
// extension (as replace_extension sees it: a leading dot is no extension).
std::string_view stem_pattern(std::string_view pattern) {
  const auto dot = pattern.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return pattern;
  return pattern.substr(0, dot);
}

}  // namespace

bool is_partial_sibling(std::string_view name, std::string_view target_pattern) {
  if (!name.ends_with(kPartial)) return false;
  const std::string_view base = name.substr(0, name.size() - kPartial.size());
  if (!base.empty() && glob_match(target_pattern, base)) return true;  // "<name>.partial"
  if (base.size() < kUuidLength + 2 || base[base.size() - kUuidLength - 1] != '.') return false;
  if (!is_uuid_v4(base.substr(base.size() - kUuidLength))) return false;
  const std::string_view front = base.substr(0, base.size() - kUuidLength - 1);
  if (front.empty()) return false;
  return glob_match(target_pattern, front) || glob_match(stem_pattern(target_pattern), front);
}

namespace {

std::size_t sweep_folder(const fs::path& folder, const std::vector<std::string>& targets, int depth) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(st)) {
      if (depth > 0) removed += sweep_folder(it->path(), targets, depth - 1);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    const std::string name = it->path().filename().string();
    bool ours = false;
    for (const auto& t : targets) ours = ours || is_partial_sibling(name, t);
    if (!ours) continue;
    if (::unlink(it->path().c_str()) == 0)
      ++removed;
    else if (errno != ENOENT)
      logf("sweep", "remove {}: {}", it->path().string(), err_text());
  }
  return removed;
}

}  // namespace

std::size_t sweep_partials(const PartialSet& set) { return sweep_folder(set.folder, set.targets, set.depth); }

Result<void> atomic_write(const fs::path& target, std::string_view bytes, const std::optional<fs::path>& partial,
                          mode_t mode) {
  auto staged = StagedFile::stage(target, partial ? *partial : partial_path(target), bytes, mode);
  if (!staged) return fail(std::move(staged.error()));
  if (auto r = staged->sync(); !r) return r;
  if (auto r = staged->commit(); !r) return r;
  // Make the rename itself durable.
  sync_folder(target.parent_path());
  return {};
}

}  // namespace korvale::util
