#include "modules/library/prompts/migrate.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "framework/process.hpp"
#include "modules/library/prompts/storage.hpp"
#include "util/regular_file.hpp"
#include "util/atomic_file.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace korvale::prompts::migrate {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SWEEP = "sweep";
constexpr std::string_view TMP_SUFFIX = ".tmp";
constexpr std::string_view PARTIAL_SUFFIX = ".partial";

// Metadata readable, symbolic links followed.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A regular file, the entry itself (a symbolic link is not one).
bool is_regular_entry(const fs::directory_entry& e) {
  std::error_code ec;
  return fs::is_regular_file(e.symlink_status(ec));
}

// The entry's name as text (invalid UTF-8 replaced), for matching and messages.
std::string name_of(const fs::path& p) { return fw::process::lossy_utf8(p.filename().native()); }

std::string errno_text() { return std::strerror(errno); }

// "move A to B": rename only when A exists and B does not.
Result<void> move_if_absent(const fs::path& from, const fs::path& to) {
  if (!path_exists(from) || path_exists(to)) return {};
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail("migrate_naming: " + ec.message());
  return {};
}

// Renames without ever replacing an existing target (a plain rename would
// silently replace an empty folder). Error: the system's text.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(errno_text());
  // The file system cannot refuse replacement itself: check first.
  if (path_exists(to)) return fail(std::strerror(EEXIST));
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<void> write_empty_file(const fs::path& p) {
  auto fd = util::open_regular(p, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return fail(util::open_error_text(fd.error()));
  if (::close(fd->release()) != 0) return fail(errno_text());
  return {};
}

// --- sweep helpers --------------------------------------------------------

void sweep_app_data(const fs::path& app_data) {
  remove_if_exists(util::partial_path(app_data / storage::ACTIVE_POINTER_FILE), "top-level pointer partial");

  const fs::path models = app_data / "models";
  if (!path_exists(models)) return;
  std::error_code ec;
  fs::directory_iterator it(models, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (name_of(it->path()).ends_with(PARTIAL_SUFFIX)) remove_if_exists(it->path(), "model partial");
  }
}

// Leftovers inside one prompt folder and its "screenshots".
void sweep_prompt_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (is_regular_entry(*it) && name_of(it->path()).ends_with(PARTIAL_SUFFIX))
        remove_if_exists(it->path(), "prompt-dir partial");
    }
  }

  const fs::path shots = dir / storage::SCREENSHOTS_DIR;
  if (!path_exists(shots)) return;
  ec.clear();
  fs::directory_iterator sit(shots, ec);
  if (ec) {
    util::logf(SWEEP, "read_dir screenshots: {}", ec.message());
    return;
  }
  for (; sit != fs::directory_iterator(); sit.increment(ec)) {
    if (!is_regular_entry(*sit)) continue;
    const std::string name = name_of(sit->path());
    if (name.ends_with(PARTIAL_SUFFIX) || (name.starts_with("tmp-capture-") && name.ends_with(".png")))
      remove_if_exists(sit->path(), "screenshot artifact");
  }
}

// True when the half-made folder holds anything beyond what the move creates
// from nothing (an empty "prompt.md" and an empty "screenshots"): that is the
// user's text or images, moved out of the oldest layout before a failure.
// An unreadable folder counts as holding something.
bool holds_user_content(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = name_of(it->path());
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return true;
    if (name == storage::PROMPT_MD && fs::is_regular_file(st)) {
      if (fs::file_size(it->path(), ec) != 0 || ec) return true;
    } else if (name == storage::SCREENSHOTS_DIR && fs::is_directory(st)) {
      if (!fs::is_empty(it->path(), ec) || ec) return true;
    } else {
      return true;
    }
  }
  return static_cast<bool>(ec);
}

// Completes an interrupted move: "<id>.tmp" becomes "<id>", or a fresh id
// when "<id>" is taken or unfit as a prompt name. Answers the new folder.
Result<fs::path> complete_half_migrated(const fs::path& from) {
  const fs::path prompts = from.parent_path();
  std::string stem = from.filename().native();
  stem.resize(stem.size() - TMP_SUFFIX.size());
  std::string last_error;
  if (util::validate_id(stem) && !stem.starts_with('.') && fw::process::lossy_utf8(stem) == stem) {
    if (auto r = rename_no_replace(from, prompts / stem); r) return prompts / stem;
    else last_error = r.error();
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const fs::path to = prompts / util::uuid_v4();
    if (auto r = rename_no_replace(from, to); r) return to;
    else last_error = r.error();
  }
  return fail(last_error);
}

void sweep_half_migrated(const fs::directory_entry& entry) {
  const std::string name = name_of(entry.path());
  std::error_code ec;
  // A link is removed as a link; its target is not ours to judge.
  const bool is_link = fs::is_symlink(entry.symlink_status(ec));
  if (is_link || !holds_user_content(entry.path())) {
    fs::remove_all(entry.path(), ec);
    if (ec) util::logf(SWEEP, "remove half-migrated {}: {}", name, ec.message());
    return;
  }
  auto done = complete_half_migrated(entry.path());
  if (!done) {
    util::logf(SWEEP, "keep half-migrated {}: {}", name, done.error());
    return;
  }
  util::logf(SWEEP, "recovered half-migrated {} as {}", name, name_of(*done));
  sweep_prompt_folder(*done);
}

// Folders a removal had moved aside when the program ended (a prompt or the
// draft the user had already deleted or promoted).
void sweep_removed_aside(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (fs::is_directory(it->symlink_status(kind_ec)) && storage::is_removal_aside(name_of(it->path())))
      found.push_back(it->path());
  }
  for (const auto& p : found) {
    fs::remove_all(p, ec);
    if (ec) util::logf(SWEEP, "remove {}: {}", p.string(), ec.message());
  }
}

void sweep_content(const fs::path& content_root) {
  sweep_removed_aside(content_root);
  const fs::path prompts = content_root / storage::PROMPTS_DIR;
  if (!path_exists(prompts)) return;
  sweep_removed_aside(prompts);
  std::error_code ec;
  fs::directory_iterator it(prompts, ec);
  if (ec) {
    util::logf(SWEEP, "read_dir plans: {}", ec.message());
    return;
  }
  // Collect first: recovering a half-made folder renames inside this folder.
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  for (const auto& entry : entries) {
    if (!is_dir(entry.path())) continue;
    if (name_of(entry.path()).ends_with(TMP_SUFFIX))
      sweep_half_migrated(entry);
    else
      sweep_prompt_folder(entry.path());
  }
}

}  // namespace

// --- naming migration -------------------------------------------------------

Result<void> migrate_naming(const Places& places) {
  const fs::path& root = places.content_root;
  const fs::path prompts = root / storage::PROMPTS_DIR;
  if (auto r = move_if_absent(root / "plans", prompts); !r) return r;
  if (path_exists(prompts)) {
    std::error_code ec;
    fs::directory_iterator it(prompts, ec);
    if (ec) return fail("migrate_naming: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (!is_dir(it->path())) continue;
      if (auto r = move_if_absent(it->path() / "plan.md", it->path() / storage::PROMPT_MD); !r) return r;
    }
  }
  const fs::path draft = root / storage::DRAFT_DIR;
  if (auto r = move_if_absent(root / "scratchpad", draft); !r) return r;
  if (auto r = move_if_absent(draft / "scratchpad.md", draft / storage::DRAFT_MD); !r) return r;
  return move_if_absent(places.app_data / "last-active-plan.json", places.app_data / storage::ACTIVE_POINTER_FILE);
}

Result<void> migrate_naming(const fw::AppHandle& app) {
  auto root = storage::content_root(app);
  if (!root) return std::unexpected(root.error());
  auto data = storage::app_data(app);
  if (!data) return std::unexpected(data.error());
  return migrate_naming(Places{*data, *root});
}

// --- older-layout move ------------------------------------------------------

Result<void> migrate_if_needed(const Places& places, const StepHook& after_step) {
  auto step_done = [&](MoveStep s) -> Result<void> { return after_step ? after_step(s) : Result<void>{}; };
  std::error_code ec;
  fs::create_directories(places.app_data, ec);
  if (ec) return fail("mkdir app_data: " + ec.message());

  const fs::path prompts = places.content_root / storage::PROMPTS_DIR;
  if (path_exists(prompts)) return {};
  fs::create_directories(prompts, ec);
  if (ec) return fail("mkdir plans: " + ec.message());

  const std::string id = util::uuid_v4();
  const fs::path assembly = prompts / (id + std::string(TMP_SUFFIX));
  fs::create_directories(assembly, ec);
  if (ec) return fail("mkdir tmp plan: " + ec.message());
  if (auto r = step_done(MoveStep::AssemblyCreated); !r) return r;

  const fs::path old_text = places.app_data / "plan.md";
  const fs::path old_shots = places.app_data / storage::SCREENSHOTS_DIR;
  const bool has_text = path_exists(old_text);
  const bool has_shots = path_exists(old_shots);

  if (!has_text) {
    if (auto r = write_empty_file(assembly / storage::PROMPT_MD); !r) return fail("write empty plan.md: " + r.error());
  } else {
    fs::rename(old_text, assembly / storage::PROMPT_MD, ec);
    if (ec) return fail("rename plan.md: " + ec.message());
  }
  if (auto r = step_done(MoveStep::TextPlaced); !r) return r;

  if (!has_shots) {
    fs::create_directories(assembly / storage::SCREENSHOTS_DIR, ec);
    if (ec) return fail("mkdir screenshots: " + ec.message());
  } else {
    fs::rename(old_shots, assembly / storage::SCREENSHOTS_DIR, ec);
    if (ec) return fail("rename screenshots: " + ec.message());
  }
  if (auto r = step_done(MoveStep::ScreenshotsPlaced); !r) return r;

  fs::rename(assembly, prompts / id, ec);
  if (ec) return fail("rename plan dir: " + ec.message());
  if (auto r = step_done(MoveStep::FolderRenamed); !r) return r;

  return storage::write_active_pointer(places.app_data, id);
}

Result<void> migrate_if_needed(const fw::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return fail("app_data_dir: " + data.error());
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) return fail("mkdir app_data: " + ec.message());
  auto root = storage::content_root(app);
  if (!root) return std::unexpected(root.error());
  return migrate_if_needed(Places{*data, *root});
}

// --- sweep ------------------------------------------------------------------

void remove_if_exists(const fs::path& path, std::string_view label) {
  if (!path_exists(path)) return;
  if (::unlink(path.c_str()) != 0) util::logf(SWEEP, "remove {} {}: {}", label, path.string(), errno_text());
}

void sweep_partials(const Places& places) {
  sweep_app_data(places.app_data);
  sweep_content(places.content_root);
}

void sweep_partials(const fw::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) {
    util::logf(SWEEP, "app_data_dir: {}", data.error());
    return;
  }
  sweep_app_data(*data);
  auto root = storage::content_root(app);
  if (!root) {
    util::logf(SWEEP, "prompts_root: {}", root.error());
    return;
  }
  sweep_content(*root);
}

void run_startup_housekeeping(const fw::AppHandle& app) {
  if (auto r = migrate_naming(app); !r) util::logf("prompts", "naming migration failed: {}", r.error());
  if (auto r = migrate_if_needed(app); !r) util::logf("prompts", "migration failed: {}", r.error());
  sweep_partials(app);
}

void run_startup_housekeeping(const Places& places) {
  if (auto r = migrate_naming(places); !r) util::logf("prompts", "naming migration failed: {}", r.error());
  if (auto r = migrate_if_needed(places); !r) util::logf("prompts", "migration failed: {}", r.error());
  sweep_partials(places);
}

}  // namespace korvale::prompts::migrate
