// The to-do rules: change requests (`TaskPatch`) applied to a loaded
// document under the approval rules, one activity entry per change, and the
// `TasksView` the to-do commands answer with.
//
// Two kinds of writer: the user and AI agents. An agent may propose, report
// and work on approved to-dos, but never approve one, send one back, start
// or finish one the user has not approved, or start a new one. The writer is
// a typed value: an agent whose client name is "you" is still an agent.
//
// Pure functions over values (no files, events or locks), except `resolve`.
// A refusal leaves the document untouched; its text is addressed to agents
// and reaches them and the front end unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/library/prompts/tasks.hpp"
#include "util/json_fields.hpp"

namespace korvale::prompts::task_commands {

using tasks::Review;
using tasks::Step;
using tasks::Task;
using tasks::TasksDoc;
using tasks::TaskStatus;
using tasks::Verification;

// Who makes a change. The user's name in the activity log is "you".
class Writer {
 public:
  static Writer user() { return Writer(true, "you"); }
  static Writer agent(std::string client_name) { return Writer(false, std::move(client_name)); }
  bool is_user() const { return user_; }
  bool is_agent() const { return !user_; }
  const std::string& who() const { return who_; }

 private:
  Writer(bool user, std::string who) : user_(user), who_(std::move(who)) {}
  bool user_;
  std::string who_;
};

// One write to a to-do list. Null reads like an absent key (never clears).
struct TaskPatch {
  std::optional<std::string> task_id;  // none: a new to-do
  std::optional<std::string> text;
  std::optional<TaskStatus> status;
  std::optional<std::vector<std::uint32_t>> screenshots;
  std::optional<std::string> video_id;
  std::optional<std::vector<Step>> steps;
  std::optional<std::string> note;
  std::optional<std::string> outcome;
  std::optional<std::string> cause;
  std::optional<Verification> verified;
  std::optional<Review> review;
  std::optional<std::string> log;  // one free line for the activity log
  bool del = false;                // "delete"

  static constexpr std::string_view json_name = "TaskPatch";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::optional("task_id", &TaskPatch::task_id),
      util::optional("text", &TaskPatch::text),
      util::optional("status", &TaskPatch::status),
      util::optional("screenshots", &TaskPatch::screenshots),
      util::optional("video_id", &TaskPatch::video_id),
      util::optional("steps", &TaskPatch::steps),
      util::optional("note", &TaskPatch::note),
      util::optional("outcome", &TaskPatch::outcome),
      util::optional("cause", &TaskPatch::cause),
      util::optional("verified", &TaskPatch::verified),
      util::optional("review", &TaskPatch::review),
      util::optional("log", &TaskPatch::log),
      util::defaulted("delete", &TaskPatch::del)};
};

// One new to-do as the front end hands it over.
struct NewTask {
  std::string text;
  std::string source;
  std::vector<std::uint32_t> screenshots;
  std::optional<std::string> video_id;
  std::optional<TaskStatus> status;

  static constexpr std::string_view json_name = "NewTask";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("text", &NewTask::text),
      util::defaulted("source", &NewTask::source),
      util::defaulted("screenshots", &NewTask::screenshots),
      util::optional("video_id", &NewTask::video_id),
      util::optional("status", &NewTask::status)};
};

// The reply of the to-do commands and of to-do generation.
struct TasksView {
  std::string prompt_id;
  std::uint64_t version = 0;
  std::vector<Task> tasks;
  std::vector<tasks::Activity> activity;
  std::uint64_t todo = 0;   // neither doing nor done
  std::uint64_t doing = 0;
  std::uint64_t done = 0;
  std::optional<Task> current;  // first blocked/failed, else first doing

  // {"prompt_id","version","tasks","activity","todo","doing","done","current"}
  static constexpr auto json_fields = std::tuple{
      util::required("prompt_id", &TasksView::prompt_id),
      util::required("version", &TasksView::version),
      util::required("tasks", &TasksView::tasks),
      util::required("activity", &TasksView::activity),
      util::required("todo", &TasksView::todo),
      util::required("doing", &TasksView::doing),
      util::required("done", &TasksView::done),
      util::optional("current", &TasksView::current)};
  Json to_json() const;
};

// Applies one patch; on refusal answers its text and changes nothing. Also
// "to-do ids exhausted" when a new to-do can get no id.
Result<void> apply(TasksDoc& doc, TaskPatch patch, const Writer& writer);

// Applies every patch to a copy; keeps the copy only when all are accepted,
// else answers the first refusal and leaves `doc` exactly as it was.
Result<void> apply_all(TasksDoc& doc, std::vector<TaskPatch> patches, const Writer& writer);

// Appends a new to-do (review approved for the user, proposed for an agent;
// status todo unless given), logs "added — {trim(text)}" and lifts its
// screenshot tokens. Answers its id, or "to-do ids exhausted" (nothing done).
Result<std::string> push_new(TasksDoc& doc, NewTask item, const Writer& writer);

// True when the patch changes the to-do's trimmed text, or (unless the to-do
// is doing) its step list's length or step texts.
bool rewrites(const Task& task, const TaskPatch& patch);

// The text shortened for an activity entry: white-space runs as single
// spaces; beyond 48 code points cut to 48, end-trimmed, followed by "…".
std::string trim(std::string_view text);

// "▸ " and the log text's words joined by single spaces; none when absent or
// blank.
std::optional<std::string> log_line(const std::optional<std::string>& log);

// The view of a document (counts and the current to-do).
TasksView view_of(std::string prompt_id, TasksDoc doc);

// The patches of an agent tool call: each element of an array under
// "tasks", else the whole object as one patch. Error: "bad arguments: {}".
Result<std::vector<TaskPatch>> parse_patches(const Json& args);

// The given prompt id unchanged, else the active prompt; "no active prompt"
// when there is none.
Result<std::string> resolve(const fw::AppHandle& app, const std::optional<std::string>& prompt_id);

// The activity labels of the enumerations.
std::string_view status_label(TaskStatus s);
std::string_view review_label(Review r);
std::string_view verified_label(Verification v);

}  // namespace korvale::prompts::task_commands
