// A prompt's to-do document, "tasks.json" in the prompt's folder: the ordered
// to-dos with their status, review state, screenshots, steps and notes, and
// an activity log (newest first, at most 500 entries) of who changed what.
//
// Every writer loads the whole document, changes it in memory and saves it
// whole. A writer holds its turn (`lock`: the prompt's folder, then the
// file) from its load to its save, so writers of one prompt's list in this
// process never overlap, and the prompt is not deleted under one; readers
// need no lock (a save replaces the file with one rename).
//
// File form: the indented JSON writer's output, every key always written
// (absent optionals as null), no line break at the end. Reading is strict:
// required keys, duplicate keys, exact enumeration words (also the one-key
// map form {"done": null}), positional arrays for every record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/library/prompts/file_lock.hpp"
#include "modules/library/prompts/folder_lock.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::prompts::tasks {

enum class TaskStatus { Todo, Doing, Done, Blocked, Failed };
enum class Review { Proposed, Approved, ChangesRequested };
enum class Verification { Runtime, Tests, Unverified };

constexpr auto json_enum_names(TaskStatus) {
  using E = util::EnumName<TaskStatus>;
  return std::array{E{TaskStatus::Todo, "todo"}, E{TaskStatus::Doing, "doing"}, E{TaskStatus::Done, "done"},
                    E{TaskStatus::Blocked, "blocked"}, E{TaskStatus::Failed, "failed"}};
}
constexpr auto json_enum_names(Review) {
  using E = util::EnumName<Review>;
  return std::array{E{Review::Proposed, "proposed"}, E{Review::Approved, "approved"},
                    E{Review::ChangesRequested, "changes_requested"}};
}
constexpr auto json_enum_names(Verification) {
  using E = util::EnumName<Verification>;
  return std::array{E{Verification::Runtime, "runtime"}, E{Verification::Tests, "tests"},
                    E{Verification::Unverified, "unverified"}};
}

struct Step {
  std::string text;
  bool done = false;

  static constexpr std::string_view json_name = "Step";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("text", &Step::text),
      util::defaulted("done", &Step::done)};
  Json to_json() const;
  bool operator==(const Step&) const = default;
};

struct Task {
  std::string id;  // "t" and a number, unique in the document
  std::string text;
  std::string source;
  TaskStatus status = TaskStatus::Todo;
  std::vector<std::uint32_t> screenshots;  // each number at most once
  std::optional<std::string> video_id;
  std::vector<Step> steps;
  std::optional<std::string> note;
  std::optional<std::string> outcome;
  std::optional<std::string> cause;
  std::optional<Verification> verified;
  Review review = Review::Approved;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;

  static constexpr std::string_view json_name = "Task";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("id", &Task::id),
      util::required("text", &Task::text),
      util::defaulted("source", &Task::source),
      util::required("status", &Task::status),
      util::defaulted("screenshots", &Task::screenshots),
      util::optional("video_id", &Task::video_id),
      util::defaulted("steps", &Task::steps),
      util::optional("note", &Task::note),
      util::optional("outcome", &Task::outcome),
      util::optional("cause", &Task::cause),
      util::optional("verified", &Task::verified),
      util::defaulted("review", &Task::review),
      util::required("created_at", &Task::created_at),
      util::required("updated_at", &Task::updated_at)};
  Json to_json() const;
  bool operator==(const Task&) const = default;
};

struct Activity {
  std::uint64_t at = 0;
  std::string who;      // "you" or an agent's client name
  std::string task_id;  // empty when about the whole list
  std::string what;

  static constexpr std::string_view json_name = "Activity";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("at", &Activity::at),
      util::required("who", &Activity::who),
      util::required("task_id", &Activity::task_id),
      util::required("what", &Activity::what)};
  Json to_json() const;
  bool operator==(const Activity&) const = default;
};

inline constexpr std::size_t MAX_ACTIVITY = 500;

struct TasksDoc {
  std::uint32_t schema = 1;
  std::uint64_t version = 0;   // raised by every save
  std::uint32_t next_seq = 1;  // 0: work it out from the ids
  std::vector<Task> tasks;
  std::vector<Activity> activity;  // newest first

  static constexpr std::string_view json_name = "TasksDoc";
  static constexpr bool json_accepts_array = true;
  static constexpr auto json_fields = std::tuple{
      util::required("schema", &TasksDoc::schema),
      util::required("version", &TasksDoc::version),
      // A missing key means "work it out".
      util::defaulted("next_seq", &TasksDoc::next_seq, 0),
      util::defaulted("tasks", &TasksDoc::tasks),
      util::defaulted("activity", &TasksDoc::activity)};
  Json to_json() const;
  bool operator==(const TasksDoc&) const = default;

  // The next id "t{next_seq}", raising next_seq. With next_seq 0 it is first
  // worked out: one above the largest "t{u32}" id ("t+5" counts as 5), else
  // 1. Never wraps: "to-do ids exhausted" when the id would need a number
  // beyond 4294967295's successor; the document is then unchanged.
  Result<std::string> take_id();

  // Puts an entry first, stamped now, and keeps at most 500 entries.
  void log(std::string who, std::string task_id, std::string what);
};

// The document of a prompt that has none: schema 1, version 0, next_seq 1.
TasksDoc fresh();

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t now_secs();

// Moves the "@screenshot-N" tokens of the to-do's text into `screenshots`
// (appended, no duplicates) and, when any token gave a number, removes every
// token and collapses white space to single spaces. A text without a usable
// token is left exactly as it was.
void lift_screenshot_tokens(Task& task);

// `<prompt folder>/tasks.json`; errors of `storage::prompt_dir`.
Result<std::filesystem::path> tasks_path(const fw::AppHandle& app, std::string_view prompt_id);

// A writer's turn at one prompt's list: the prompt's folder held for
// writing (so it is not removed meanwhile, folder_lock.hpp), then the lock
// of its "tasks.json".
struct WriterTurn {
  folder_lock::Guard folder;
  file_lock::Guard file;
  void release() {
    file.release();
    folder.release();
  }
};

// Waits for, then holds, the writer's turn of the prompt's "tasks.json".
Result<WriterTurn> lock(const fw::AppHandle& app, std::string_view prompt_id);

// The prompt's document, screenshot tokens lifted in memory; a fresh one
// when the file is missing. Writes nothing. Errors: those of `prompt_dir`,
// "read tasks.json: {}", "parse tasks.json: {}".
Result<TasksDoc> load(const fw::AppHandle& app, std::string_view prompt_id);

// Raises the version, writes the document through a sibling
// "tasks.json.<unique>.partial" and a rename, emits "tasks://changed" with
// the prompt id, and answers the saved document. The prompt folder must
// exist: a save never brings a deleted or unknown prompt back ("prompt {id}
// not found"). Errors leave the file as it was and emit nothing: those of
// `prompt_dir`, "prompt {} not found", "encode tasks.json: {}",
// "write tasks.json: {}", "rename tasks.json: {}". The caller holds `lock`.
Result<TasksDoc> save(const fw::AppHandle& app, std::string_view prompt_id, TasksDoc doc);

// The document in the file's indented form.
std::string encode(const TasksDoc& doc);

// The plain-text view agents read: one block per to-do (id, status, review or
// verification, text, screenshot tokens, video, step count, note, cause,
// outcome and the newest three agent log lines while not done).
std::string render_tasks(const TasksDoc& doc);

}  // namespace korvale::prompts::tasks
