// Installs the agent skills into the agent clients' skills folders and
// reports where they stand.
//
// Every installed folder carries the stamp ".korvale-skill.json"; a folder
// without a valid stamp, a symbolic link or anything else at the path is
// never touched. An install writes a staging folder beside the target and
// swaps it into place by two renames, so the old skill stays whole until the
// new one is complete. Installs are serialised process-wide (two at once
// would sweep each other's staging folder); status requests take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/services.hpp"
#include "modules/board/skill/types.hpp"

namespace korvale::board::skill::install {

namespace fs = std::filesystem;

// The neighbours of an install, one set per app.
struct Services {
  // Renames the complete staging folder `staging` to `folder` (nothing stands
  // there any more); a failure answers the system's error text.
  std::function<Result<void>(const fs::path& staging, const fs::path& folder)> move_into_place;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

// A rendered skill tree: (relative path, contents), sorted by path.
using Files = std::vector<std::pair<std::string, std::string>>;

// Where one skill stands in one place.
struct SkillState {
  enum class Kind { NotInstalled, Current, Stale, Foreign, Symlinked, Unreadable };
  Kind kind = Kind::NotInstalled;
  std::string app_version;      // current, stale
  std::uint64_t tool_count = 0;  // stale
  std::string points_to;         // symlinked
  std::string reason;            // unreadable
};

struct SkillTargetStatus {
  SkillTarget target;
  SkillKind kind;
  std::string path;  // the skill folder, lossy UTF-8
  SkillState state;
  // {target, kind, label, path, state, ...the state's members}
  Json to_json() const;
};

// "korvale-board" / "korvale-prompts".
std::string_view folder_name(SkillKind kind);
// "Claude Code", "Cursor", "Codex".
std::string_view label(SkillTarget target);

// The user's home folder. Errors: "home_dir: {}", "no home directory".
Result<fs::path> home(const fw::AppHandle& app);
// home/.claude/skills, home/.cursor/skills or home/.agents/skills; nothing is created.
fs::path skills_root(SkillTarget target, const fs::path& home);

// The kind's files with "{{TOOLS}}" filled in, sorted by path.
Result<Files> render_tree(SkillKind kind);
// "sha256:" + hex of SHA-256 over path, 0, contents, 0 for each file in order.
std::string hash_tree(const Files& files);

// Looks at `folder` without following a final symbolic link.
SkillState inspect(const fs::path& folder, std::string_view expected_hash);
SkillTargetStatus status_for(const fs::path& home, SkillTarget target, SkillKind kind, std::string_view expected_hash);

// Installs (or reinstalls) one skill in one place; refuses foreign folders
// and symbolic links. Answers the new status ("current").
Result<SkillTargetStatus> install_to(const Services& services, const fs::path& home, SkillTarget target,
                                     SkillKind kind);

// Moves an existing `folder` aside, moves `staging` into place through
// `services.move_into_place`, then removes the old one; when that move fails
// the old folder is put back ("move existing aside: {}", "install: {}").
Result<void> swap_into_place(const Services& services, const fs::path& folder, const fs::path& staging,
                             const fs::path& root, SkillKind kind);

// Command bodies (file work on the blocking pool).
// board_skill_status: six statuses, board in the three places, then prompts.
Result<Json> board_skill_status(const fw::AppHandle& app);
Result<Json> board_skill_install(const fw::AppHandle& app, SkillTarget target, SkillKind kind);

}  // namespace korvale::board::skill::install
