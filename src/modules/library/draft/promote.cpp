// Promoting the draft into a new prompt.
#include <system_error>

#include "modules/library/draft/promote.hpp"

#include "modules/library/draft/draft.hpp"
#include "modules/library/prompts/storage.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace korvale::draft {

namespace storage = prompts::storage;
using prompts::PromptSummary;

namespace fs = std::filesystem;

Result<PromptSummary> promote_draft(const fw::AppHandle& app) {
  auto md = md_path(app);
  if (!md) return std::unexpected(md.error());
  // Held until the draft folder is gone: no writer of the draft (text,
  // imports, captures, annotations) is inside while it is read, copied and
  // removed, and one arriving meanwhile waits and then lands in the new,
  // empty draft. So everything the draft held moves whole, or nothing does.
  auto guard = hold_for_removing(app);
  if (!guard) return std::unexpected(guard.error());
  auto text = read_text(*md);
  if (!text) return std::unexpected(text.error());
  auto shots = screenshots_dir(app);
  if (!shots) return std::unexpected(shots.error());
  if (util::trim_space(*text).empty() && !prompts::crud::dir_has_screenshot(*shots)) return fail("Draft is empty");

  const std::string id = util::uuid_v4();
  if (auto made = storage::create_prompt_dir(app, id); !made) return std::unexpected(made.error());
  auto undo = [&](std::string error) -> Result<PromptSummary> {
    (void)prompts::crud::delete_prompt_impl(app, id);
    return fail(std::move(error));
  };
  auto dir = storage::prompt_dir(app, id);
  if (!dir) return undo(dir.error());
  const fs::path body = *dir / storage::PROMPT_MD;
  fs::path partial = body;
  partial += ".partial";
  if (auto w = util::atomic_write(body, *text, partial); !w) {
    const std::string& err = w.error();
    const auto colon = err.find(": ");
    const std::string reason = colon == std::string::npos ? err : err.substr(colon + 2);
    return undo((err.starts_with("rename: ") ? "rename prompt: " : "write prompt: ") + reason);
  }
  auto copied = app.runtime().spawn_blocking([svc = prompts::crud::services(app), from = *shots,
                                               to = *dir / storage::SCREENSHOTS_DIR] {
    return prompts::crud::copy_tree(svc, from, to);
  }).join();
  if (!copied) return undo("copy screenshots: the copy was dropped");
  if (!*copied) return undo("copy screenshots: " + copied->error());

  // The draft goes in one rename; when that fails the draft is as it was,
  // and so the copy goes again: a promotion happens whole or not at all.
  if (auto cleared = clear_locked(app); !cleared) return undo(cleared.error());
  auto set = storage::set_active_prompt_id(app, id);
  guard->release();
  if (!set) return std::unexpected(set.error());
  return prompts::crud::summary_for(app, id);
}

Result<Json> prompts_promote_draft(const fw::AppHandle& app) {
  auto row = promote_draft(app);
  if (!row) return std::unexpected(row.error());
  return row->to_json();
}

}  // namespace korvale::draft
