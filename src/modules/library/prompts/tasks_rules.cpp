#include "modules/library/prompts/tasks_rules.hpp"

#include <fmt/format.h>

#include "modules/library/prompts/storage.hpp"
#include "util/text.hpp"

namespace korvale::prompts::task_commands {

namespace {

template <util::JsonEnum E>
bool is_one_of(const std::optional<E>& v, E a, E b) {
  return v && (*v == a || *v == b);
}

bool blank(std::string_view s) { return util::trim_space(s).empty(); }

}  // namespace

// ---- Records ---------------------------------------------------------------------

Json TasksView::to_json() const { return util::write_fields(*this); }

// ---- Labels and texts ----------------------------------------------------------

std::string_view status_label(TaskStatus s) {
  switch (s) {
    case TaskStatus::Todo: return "to-do";
    case TaskStatus::Doing: return "in progress";
    case TaskStatus::Done: return "done";
    case TaskStatus::Blocked: return "blocked";
    case TaskStatus::Failed: return "stopped";
  }
  return "";
}

std::string_view review_label(Review r) {
  switch (r) {
    case Review::Proposed: return "put it up for review";
    case Review::Approved: return "approved it";
    case Review::ChangesRequested: return "asked for changes";
  }
  return "";
}

std::string_view verified_label(Verification v) {
  switch (v) {
    case Verification::Runtime: return "verified";
    case Verification::Tests: return "tests only";
    case Verification::Unverified: return "not verified";
  }
  return "";
}

std::string trim(std::string_view text) {
  std::string joined = util::join_words(text);
  if (util::count_chars(joined) <= 48) return joined;
  std::string out(util::trim_space_end(util::first_chars(joined, 48)));
  out += "\u2026";
  return out;
}

std::optional<std::string> log_line(const std::optional<std::string>& log) {
  if (!log) return std::nullopt;
  std::string joined = util::join_words(*log);
  if (joined.empty()) return std::nullopt;
  return "\u25B8 " + joined;
}

bool rewrites(const Task& task, const TaskPatch& patch) {
  if (patch.text && util::trim_space(*patch.text) != util::trim_space(task.text)) return true;
  if (task.status != TaskStatus::Doing && patch.steps) {
    const auto& next = *patch.steps;
    if (next.size() != task.steps.size()) return true;
    for (std::size_t i = 0; i < next.size(); ++i)
      if (next[i].text != task.steps[i].text) return true;
  }
  return false;
}

// ---- Changes ---------------------------------------------------------------------

Result<std::string> push_new(TasksDoc& doc, NewTask item, const Writer& writer) {
  const std::uint64_t now = tasks::now_secs();
  auto id = doc.take_id();
  if (!id) return id;
  doc.log(writer.who(), *id, "added \u2014 " + trim(item.text));
  Task t;
  t.id = *id;
  t.text = std::move(item.text);
  t.source = std::move(item.source);
  t.status = item.status.value_or(TaskStatus::Todo);
  t.screenshots = std::move(item.screenshots);
  t.video_id = std::move(item.video_id);
  t.review = writer.is_user() ? Review::Approved : Review::Proposed;
  t.created_at = now;
  t.updated_at = now;
  tasks::lift_screenshot_tokens(t);
  doc.tasks.push_back(std::move(t));
  return id;
}

namespace {

// The edits of an accepted patch on an existing to-do, with their entries.
void edit(TasksDoc& doc, Task& task, TaskPatch patch, const Writer& writer) {
  const bool rewritten = rewrites(task, patch);
  std::vector<std::string> entries;

  if (patch.text && *patch.text != task.text) {
    task.text = std::move(*patch.text);
    tasks::lift_screenshot_tokens(task);
    entries.emplace_back("reworded it");
  }
  if (patch.status && *patch.status != task.status) {
    std::optional<std::string> old_outcome;
    if (task.status == TaskStatus::Done && *patch.status != TaskStatus::Done) {
      task.verified.reset();
      old_outcome = std::move(task.outcome);
      task.outcome.reset();
    }
    task.status = *patch.status;
    entries.push_back(fmt::format("marked it {}", status_label(task.status)));
    if (old_outcome) {
      std::string cause_part;
      if (task.cause && !blank(*task.cause)) cause_part = fmt::format(" (cause: {})", trim(*task.cause));
      entries.push_back(fmt::format("reopened \u2014 an earlier attempt: {}{}", trim(*old_outcome), cause_part));
    }
  }
  if (patch.screenshots) task.screenshots = std::move(*patch.screenshots);
  if (patch.video_id) task.video_id = std::move(*patch.video_id);
  if (patch.steps) {
    auto done_count = [](const std::vector<Step>& steps) {
      std::size_t n = 0;
      for (const auto& s : steps) n += s.done ? 1 : 0;
      return n;
    };
    const std::size_t old_count = task.steps.size(), old_done = done_count(task.steps);
    task.steps = std::move(*patch.steps);
    const std::size_t new_count = task.steps.size(), new_done = done_count(task.steps);
    if (new_count != old_count) {
      entries.push_back(fmt::format("now {} steps", new_count));
    } else if (new_done != old_done) {
      entries.push_back(fmt::format("{} of {} steps done", new_done, new_count));
    }
  }
  if (writer.is_agent() && rewritten && task.review != Review::Proposed) {
    if (task.review == Review::Approved) {
      entries.emplace_back("changed an approved to-do \u2014 back for review");
    } else {
      std::optional<std::string> note = std::move(task.note);
      task.note.reset();
      if (note && !blank(*note))
        entries.push_back("revised \u2014 you asked: " + util::join_words(*note));
      else
        entries.emplace_back("revised it");
    }
    task.review = Review::Proposed;
  }
  if (patch.review && *patch.review != task.review) {
    task.review = *patch.review;
    entries.emplace_back(review_label(task.review));
  }
  if (patch.note) task.note = std::move(*patch.note);
  if (patch.outcome) {
    const bool said = !blank(*patch.outcome);
    task.outcome = std::move(*patch.outcome);
    if (said) entries.emplace_back("said what it did");
  }
  if (patch.cause) {
    const bool found = !blank(*patch.cause);
    task.cause = std::move(*patch.cause);
    if (found) entries.emplace_back("found the cause");
  }
  if (patch.verified) {
    task.verified = *patch.verified;
    entries.push_back(fmt::format("checked it: {}", verified_label(*patch.verified)));
  }
  task.updated_at = tasks::now_secs();
  if (auto line = log_line(patch.log)) entries.push_back(std::move(*line));

  const std::string id = task.id;  // `task` may move once the log grows
  for (auto& e : entries) doc.log(writer.who(), id, std::move(e));
}

}  // namespace

Result<void> apply(TasksDoc& doc, TaskPatch patch, const Writer& writer) {
  using S = TaskStatus;
  if (!patch.task_id) {
    if (patch.del) return fail("delete needs a task_id \u2014 say which to-do to remove.");
    if (!patch.text) return fail("a new to-do needs text.");
    if (writer.is_agent() && is_one_of(patch.status, S::Doing, S::Done))
      return fail(
          "A new to-do starts proposed: the user approves it in Korvale before it can be started. Nothing was "
          "written. Send it without a status.");
    std::optional<std::string> line = log_line(patch.log);
    NewTask item{std::move(*patch.text), "", patch.screenshots.value_or(std::vector<std::uint32_t>{}),
                 std::move(patch.video_id), patch.status};
    auto id = push_new(doc, std::move(item), writer);
    if (!id) return std::unexpected(id.error());
    if (line) doc.log(writer.who(), *id, std::move(*line));
    return {};
  }

  const std::string& id = *patch.task_id;
  auto it = std::find_if(doc.tasks.begin(), doc.tasks.end(), [&](const Task& t) { return t.id == id; });
  if (it == doc.tasks.end())
    return fail(fmt::format("no to-do with id {}. Read the list again \u2014 it may have been deleted.", id));
  if (patch.del) {
    std::string what = "deleted \u2014 " + trim(it->text);
    std::string task_id = it->id;
    doc.tasks.erase(it);
    doc.log(writer.who(), std::move(task_id), std::move(what));
    return {};
  }
  Task& task = *it;
  if (writer.is_agent()) {
    if (is_one_of(patch.review, Review::Approved, Review::ChangesRequested))
      return fail(fmt::format("Only the user approves a to-do or sends one back, in Korvale. {} was not changed.",
                              task.id));
    const bool starts = is_one_of(patch.status, S::Doing, S::Done);
    const bool keeps_doing = patch.status == S::Doing && task.status == S::Doing;
    if (starts && !keeps_doing) {
      if (rewrites(task, patch))
        return fail(fmt::format(
            "Rewriting {} sends it back to the user for review, so it cannot also be started in the same call. "
            "Nothing was written.",
            task.id));
      if (task.review == Review::Proposed)
        return fail(fmt::format(
            "{} is proposed \u2014 the user has not approved it, so it cannot be started or finished. Nothing was "
            "written. Wait for them to approve it in Korvale.",
            task.id));
      if (task.review == Review::ChangesRequested)
        return fail(fmt::format(
            "{} was sent back with changes requested \u2014 revise its text or steps to resubmit it; it cannot be "
            "started until the user approves it. Nothing was written.",
            task.id));
    }
  }
  edit(doc, task, std::move(patch), writer);
  return {};
}

Result<void> apply_all(TasksDoc& doc, std::vector<TaskPatch> patches, const Writer& writer) {
  TasksDoc copy = doc;
  for (auto& p : patches)
    if (auto r = apply(copy, std::move(p), writer); !r) return r;
  doc = std::move(copy);
  return {};
}

TasksView view_of(std::string prompt_id, TasksDoc doc) {
  TasksView v;
  v.prompt_id = std::move(prompt_id);
  v.version = doc.version;
  const Task* stuck = nullptr;
  const Task* doing = nullptr;
  for (const auto& t : doc.tasks) {
    if (t.status == TaskStatus::Doing) {
      ++v.doing;
      if (!doing) doing = &t;
    } else if (t.status == TaskStatus::Done) {
      ++v.done;
    } else {
      ++v.todo;
      if (!stuck && (t.status == TaskStatus::Blocked || t.status == TaskStatus::Failed)) stuck = &t;
    }
  }
  if (stuck)
    v.current = *stuck;
  else if (doing)
    v.current = *doing;
  v.tasks = std::move(doc.tasks);
  v.activity = std::move(doc.activity);
  return v;
}

Result<std::vector<TaskPatch>> parse_patches(const Json& args) {
  std::vector<TaskPatch> out;
  if (args.is_object() && args.contains("tasks") && args["tasks"].is_array()) {
    for (const auto& element : args["tasks"]) {
      auto p = util::read_record<TaskPatch>(element);
      if (!p) return fail("bad arguments: " + p.error());
      out.push_back(std::move(*p));
    }
    return out;
  }
  auto p = util::read_record<TaskPatch>(args);
  if (!p) return fail("bad arguments: " + p.error());
  out.push_back(std::move(*p));
  return out;
}

Result<std::string> resolve(const fw::AppHandle& app, const std::optional<std::string>& prompt_id) {
  if (prompt_id) return *prompt_id;
  return storage::required_active_prompt_id(app);
}

}  // namespace korvale::prompts::task_commands
