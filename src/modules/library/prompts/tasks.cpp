#include "modules/library/prompts/tasks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "modules/library/prompts/storage.hpp"
#include "util/regular_file.hpp"
#include "util/atomic_file.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace korvale::prompts::tasks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kToken = "@screenshot-";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- Records -------------------------------------------------------------------

Json Step::to_json() const { return util::write_fields(*this); }

Json Task::to_json() const { return util::write_fields(*this); }

Json Activity::to_json() const { return util::write_fields(*this); }

Json TasksDoc::to_json() const { return util::write_fields(*this); }

Result<std::string> TasksDoc::take_id() {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t seq = next_seq;
  if (seq == 0) {
    std::optional<std::uint32_t> largest;
    for (const auto& t : tasks) {
      if (!t.id.starts_with('t')) continue;
      auto n = util::parse_u32(std::string_view(t.id).substr(1));
      if (n && (!largest || *n > *largest)) largest = *n;
    }
    if (!largest) {
      seq = 1;
    } else if (*largest == kMax) {
      return fail("to-do ids exhausted");
    } else {
      seq = *largest + 1;
    }
  }
  // The number after this one must still fit: ids never wrap around.
  if (seq == kMax) return fail("to-do ids exhausted");
  next_seq = seq + 1;
  return "t" + std::to_string(seq);
}

void TasksDoc::log(std::string who, std::string task_id, std::string what) {
  activity.insert(activity.begin(), Activity{now_secs(), std::move(who), std::move(task_id), std::move(what)});
  if (activity.size() > MAX_ACTIVITY) activity.resize(MAX_ACTIVITY);
}

TasksDoc fresh() { return TasksDoc{}; }

std::uint64_t now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// ---- Screenshot tokens ---------------------------------------------------------

void lift_screenshot_tokens(Task& task) {
  const std::string_view text = task.text;
  struct Match {
    std::size_t begin, end;
  };
  std::vector<Match> matches;
  bool any_number = false;
  for (std::size_t from = 0;;) {
    std::size_t at = text.find(kToken, from);
    if (at == std::string_view::npos) break;
    std::size_t digits = at + kToken.size();
    std::size_t end = digits;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    if (end == digits) {
      from = at + 1;
      continue;
    }
    matches.push_back({at, end});
    from = end;
    if (auto n = util::parse_u32(text.substr(digits, end - digits))) {
      any_number = true;
      if (std::find(task.screenshots.begin(), task.screenshots.end(), *n) == task.screenshots.end())
        task.screenshots.push_back(*n);
    }
  }
  if (!any_number) return;
  std::string rest;
  std::size_t pos = 0;
  for (const auto& m : matches) {
    rest.append(text.substr(pos, m.begin - pos));
    pos = m.end;
  }
  rest.append(text.substr(pos));
  task.text = util::join_words(rest);
}

// ---- Files -----------------------------------------------------------------------

Result<fs::path> tasks_path(const fw::AppHandle& app, std::string_view prompt_id) {
  auto dir = storage::prompt_dir(app, prompt_id);
  if (!dir) return dir;
  return *dir / "tasks.json";
}

Result<WriterTurn> lock(const fw::AppHandle& app, std::string_view prompt_id) {
  auto path = tasks_path(app, prompt_id);
  if (!path) return std::unexpected(path.error());
  WriterTurn turn;
  auto folder = folder_lock::for_writing(path->parent_path());
  if (!folder) return std::unexpected(folder.error());
  turn.folder = std::move(*folder);
  turn.file = file_lock::acquire(*path);
  return turn;
}

Result<TasksDoc> load(const fw::AppHandle& app, std::string_view prompt_id) {
  auto path = tasks_path(app, prompt_id);
  if (!path) return std::unexpected(path.error());
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0) return fresh();
  auto read = util::read_regular(*path);
  if (!read) return fail("read tasks.json: " + util::open_error_text(read.error()));
  std::string text = std::move(*read);
  if (util::lossy_utf8(text) != text) return fail("read tasks.json: stream did not contain valid UTF-8");
  auto doc = util::read_record<TasksDoc>(std::string_view(text));
  if (!doc) return fail("parse tasks.json: " + doc.error());
  for (auto& t : doc->tasks) lift_screenshot_tokens(t);
  return doc;
}

std::string encode(const TasksDoc& doc) { return util::to_json_pretty(doc.to_json()); }

Result<TasksDoc> save(const fw::AppHandle& app, std::string_view prompt_id, TasksDoc doc) {
  doc.version += 1;
  auto dir = storage::prompt_dir(app, prompt_id);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) return fail(fmt::format("prompt {} not found", prompt_id));
  std::string bytes;
  try {
    bytes = encode(doc);
  } catch (const std::exception& e) {
    return fail(std::string("encode tasks.json: ") + e.what());
  }
  const fs::path target = *dir / "tasks.json";
  const fs::path partial = util::unique_partial_path(target);
  if (auto w = util::atomic_write(target, bytes, partial); !w) {
    const std::string& err = w.error();
    auto colon = err.find(": ");
    std::string reason = colon == std::string::npos ? err : err.substr(colon + 2);
    return fail((err.starts_with("rename: ") ? "rename tasks.json: " : "write tasks.json: ") + reason);
  }
  app.emit("tasks://changed", Json(std::string(prompt_id)));
  return doc;
}

}  // namespace korvale::prompts::tasks
