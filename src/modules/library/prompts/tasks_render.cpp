// The plain-text to-do view that agents read.
#include <string>

#include "modules/library/prompts/tasks.hpp"
#include "util/text.hpp"

namespace korvale::prompts::tasks {

namespace {

std::string_view status_word(TaskStatus s) {
  switch (s) {
    case TaskStatus::Todo: return "todo";
    case TaskStatus::Doing: return "doing";
    case TaskStatus::Done: return "done";
    case TaskStatus::Blocked: return "blocked";
    case TaskStatus::Failed: return "failed";
  }
  return "";
}

std::string_view verified_word(Verification v) {
  switch (v) {
    case Verification::Runtime: return "verified";
    case Verification::Tests: return "tests only";
    case Verification::Unverified: return "not verified";
  }
  return "";
}

std::string one_line(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

constexpr std::string_view kLogMark = "\u25B8 ";

}  // namespace

std::string render_tasks(const TasksDoc& doc) {
  std::string out;
  for (const auto& t : doc.tasks) {
    out += t.id;
    out += " [";
    out += status_word(t.status);
    if (t.status == TaskStatus::Done) {
      if (t.verified) {
        out += ", ";
        out += verified_word(*t.verified);
      }
    } else if (t.review == Review::Proposed) {
      out += ", proposed";
    } else if (t.review == Review::ChangesRequested) {
      out += ", changes requested";
    }
    out += "] ";
    out += util::trim_space(t.text);
    for (auto n : t.screenshots) {
      out += " @screenshot-";
      out += std::to_string(n);
    }
    if (t.video_id) {
      out += " video:";
      out += *t.video_id;
    }
    if (!t.steps.empty()) {
      std::size_t done = 0;
      for (const auto& s : t.steps) done += s.done ? 1 : 0;
      out += " (" + std::to_string(done) + "/" + std::to_string(t.steps.size()) + " steps)";
    }
    if (t.note && !util::trim_space(*t.note).empty()) {
      out += " \u2014 ";
      out += util::trim_space(*t.note);
    }
    if (t.cause && !util::trim_space(*t.cause).empty()) out += "\n    why: " + one_line(util::trim_space(*t.cause));
    if (t.outcome && !util::trim_space(*t.outcome).empty())
      out += "\n    did: " + one_line(util::trim_space(*t.outcome));
    if (t.status != TaskStatus::Done) {
      int shown = 0;
      for (const auto& a : doc.activity) {
        if (shown == 3) break;
        if (a.task_id != t.id || !a.what.starts_with(kLogMark)) continue;
        out += "\n    log: " + one_line(std::string_view(a.what).substr(kLogMark.size()));
        ++shown;
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace korvale::prompts::tasks
