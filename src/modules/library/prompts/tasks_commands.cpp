#include "modules/library/prompts/tasks_commands.hpp"

#include "modules/library/prompts/crud.hpp"

namespace korvale::prompts::task_commands {

namespace {

// Load, change and save one prompt's list under its writer lock.
template <class Change>
Result<TasksView> write_list(const fw::AppHandle& app, const std::string& id, Change change) {
  auto guard = tasks::lock(app, id);
  if (!guard) return std::unexpected(guard.error());
  auto doc = tasks::load(app, id);
  if (!doc) return std::unexpected(doc.error());
  if (auto changed = change(*doc); !changed) return std::unexpected(changed.error());
  auto saved = tasks::save(app, id, std::move(*doc));
  if (!saved) return std::unexpected(saved.error());
  return view_of(id, std::move(*saved));
}

}  // namespace

Result<TasksView> tasks_load(const fw::AppHandle& app, std::optional<std::string> prompt_id) {
  auto id = resolve(app, prompt_id);
  if (!id) return std::unexpected(id.error());
  auto doc = tasks::load(app, *id);
  if (!doc) return std::unexpected(doc.error());
  return view_of(*id, std::move(*doc));
}

Result<TasksView> tasks_add(const fw::AppHandle& app, std::optional<std::string> prompt_id,
                            std::vector<NewTask> items) {
  auto id = prompt_id ? Result<std::string>(*prompt_id) : crud::ensure_active(app);
  if (!id) return std::unexpected(id.error());
  const Writer you = Writer::user();
  return write_list(app, *id, [&](TasksDoc& doc) -> Result<void> {
    for (auto& item : items)
      if (auto added = push_new(doc, std::move(item), you); !added) return std::unexpected(added.error());
    return {};
  });
}

Result<TasksView> tasks_update(const fw::AppHandle& app, std::optional<std::string> prompt_id, TaskPatch patch) {
  auto id = resolve(app, prompt_id);
  if (!id) return std::unexpected(id.error());
  return write_list(app, *id, [&](TasksDoc& doc) { return apply(doc, std::move(patch), Writer::user()); });
}

Result<TasksView> tasks_update_many(const fw::AppHandle& app, std::optional<std::string> prompt_id,
                                    std::vector<TaskPatch> patches) {
  auto id = resolve(app, prompt_id);
  if (!id) return std::unexpected(id.error());
  return write_list(app, *id, [&](TasksDoc& doc) { return apply_all(doc, std::move(patches), Writer::user()); });
}

}  // namespace korvale::prompts::task_commands
