#include "modules/board/mcp/prompt_tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "modules/board/mcp/canvas.hpp"
#include "modules/library/prompt/body.hpp"
#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/library/prompts/tasks.hpp"
#include "modules/library/prompts/tasks_rules.hpp"
#include "modules/library/screenshot/store.hpp"
#include "modules/capture/video/library.hpp"
#include "util/ids.hpp"

namespace korvale::board::mcp::handler {

Result<std::string> resolve_prompt(const fw::AppHandle& app, const Json& args) {
  if (args.is_object())
    if (auto it = args.find("prompt_id"); it != args.end() && it->is_string()) {
      std::string id = it->get<std::string>();
      if (auto ok = util::validate_id(id); !ok) return std::unexpected(ok.error());
      return id;
    }
  auto active = prompts::storage::active_prompt_id(app);
  if (!active) return std::unexpected(active.error());
  if (!*active) return fail(std::string(prompt_tools::NO_OPEN_PROMPT));
  return std::move(**active);
}

}  // namespace korvale::board::mcp::handler

namespace korvale::board::mcp::prompt_tools {

namespace {

using prompts::tasks::TaskStatus;
using prompts::tasks::TasksDoc;

std::size_t count(const TasksDoc& doc, auto pred) {
  return static_cast<std::size_t>(std::count_if(doc.tasks.begin(), doc.tasks.end(), pred));
}

Result<Json> list_prompts(const fw::AppHandle& app) {
  auto list = prompts::crud::list_prompts_impl(app);
  if (!list) return std::unexpected(list.error());
  Json rows = Json::array();
  for (const auto& p : *list) {
    auto doc = prompts::tasks::load(app, p.id);
    std::size_t open = doc ? count(*doc, [](const auto& t) { return t.status != TaskStatus::Done; }) : 0;
    rows.push_back(Json::array({p.id, p.title, open}));
  }
  return Json{{"count", list->size()}, {"prompts", std::move(rows)}};
}

Result<Json> get_prompt(const fw::AppHandle& app, const Json& args) {
  auto id = handler::resolve_prompt(app, args);
  if (!id) return std::unexpected(id.error());
  auto doc = prompts::tasks::load(app, *id);
  if (!doc) return std::unexpected(doc.error());
  Json brief = Json{{"prompt_id", *id}, {"tasks", prompts::tasks::render_tasks(*doc)}, {"version", doc->version}};
  if (auto it = args.find("tasks_only"); it != args.end() && *it == true) return brief;

  auto dir = prompts::storage::prompt_dir(app, *id);
  if (!dir) return std::unexpected(dir.error());
  auto markdown = prompt::read_body(*dir / prompts::storage::PROMPT_MD);
  if (!markdown) return std::unexpected(markdown.error());
  auto shots_dir = prompts::storage::screenshots_dir(app, *id);
  if (!shots_dir) return std::unexpected(shots_dir.error());
  Json screenshots = Json::array();
  if (auto items = screenshot::store::list_in(app, *shots_dir))
    for (const auto& s : *items) screenshots.push_back(Json::array({s.id, s.path, s.thumb_path}));
  Json videos = Json::array();
  if (auto sessions = video::session::list_for(app, *id))
    for (const auto& v : *sessions)
      videos.push_back(Json{{"frame_count", v.kept_frame_count},
                            {"frames", v.kept_frames_dir},
                            {"source", v.source_path},
                            {"transcript", v.transcript_path ? Json(*v.transcript_path) : Json(nullptr)},
                            {"video_id", v.id}});
  brief["markdown"] = std::move(*markdown);
  brief["screenshots"] = std::move(screenshots);
  brief["videos"] = std::move(videos);
  return brief;
}

Result<Json> update_task(const fw::AppHandle& app, std::string_view agent, const Json& args) {
  auto id = handler::resolve_prompt(app, args);
  if (!id) return std::unexpected(id.error());
  // Held from the load through the save: two writers of one prompt's list
  // can never both pass the version check.
  auto turn = prompts::tasks::lock(app, *id);
  if (!turn) return std::unexpected(turn.error());
  auto doc = prompts::tasks::load(app, *id);
  if (!doc) return std::unexpected(doc.error());
  if (auto expected = handler::expected_version(args); expected && *expected != doc->version)
    return fail(fmt::format("These to-dos changed since you read them (you expected v{}, they are now v{}). Call "
                            "get_prompt again, then retry with the new version.",
                            *expected, doc->version));
  auto patches = prompts::task_commands::parse_patches(args);
  if (!patches) return std::unexpected(patches.error());
  if (patches->empty()) return fail("tasks was empty — nothing to write.");
  const auto writer = prompts::task_commands::Writer::agent(std::string(agent));
  for (auto& patch : *patches)
    if (auto applied = prompts::task_commands::apply(*doc, std::move(patch), writer); !applied)
      return std::unexpected(applied.error());
  auto saved = prompts::tasks::save(app, *id, std::move(*doc));
  if (!saved) return std::unexpected(saved.error());
  const auto doing = count(*saved, [](const auto& t) { return t.status == TaskStatus::Doing; });
  const auto done = count(*saved, [](const auto& t) { return t.status == TaskStatus::Done; });
  return Json{{"doing", doing}, {"done", done}, {"todo", saved->tasks.size() - doing - done}, {"version", saved->version}};
}

}  // namespace

bool serves(std::string_view tool) { return std::find(TOOL_NAMES.begin(), TOOL_NAMES.end(), tool) != TOOL_NAMES.end(); }

Result<Json> run(const fw::AppHandle& app, std::string_view tool, std::string_view agent, const Json& args) {
  if (tool == "list_prompts") return list_prompts(app);
  if (tool == "get_prompt") return get_prompt(app, args.is_object() ? args : Json::object());
  if (tool == "update_task") return update_task(app, agent, args);
  return fail("tool " + std::string(tool) + " has no implementation");
}

}  // namespace korvale::board::mcp::prompt_tools
