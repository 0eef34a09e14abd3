// The plain-text to-do view agents read.
#include <gtest/gtest.h>

#include "modules/library/prompts/tasks.hpp"
#include "util/json_read.hpp"

using namespace korvale;
using namespace korvale::prompts::tasks;

namespace {

Task task_of(Json fields) {
  Json t = {{"id", "t1"}, {"text", "Do it"}, {"status", "todo"}, {"created_at", 1}, {"updated_at", 1}};
  for (auto& [k, v] : fields.items()) t[k] = v;
  return *util::read_record<Task>(t);
}

TEST(TasksRender, TheExample) {
  TasksDoc d;
  d.tasks.push_back(task_of({{"id", "t3"},
                             {"text", "Fix the login form"},
                             {"status", "doing"},
                             {"screenshots", {2, 5}},
                             {"steps", {{{"text", "a"}, {"done", true}}, {{"text", "b"}}}},
                             {"cause", "token expired\non reload"}}));
  d.activity = {{5, "claude", "t3", "\u25B8 trying a shorter time-out"}, {4, "claude", "t3", "marked it in progress"}};
  EXPECT_EQ(render_tasks(d),
            "t3 [doing] Fix the login form @screenshot-2 @screenshot-5 (1/2 steps)\n"
            "    why: token expired on reload\n"
            "    log: trying a shorter time-out\n");
  d.tasks[0].status = TaskStatus::Done;
  d.tasks[0].verified = Verification::Tests;
  EXPECT_EQ(render_tasks(d),
            "t3 [done, tests only] Fix the login form @screenshot-2 @screenshot-5 (1/2 steps)\n"
            "    why: token expired on reload\n");
}

TEST(TasksRender, Cases) {
  const struct {
    const char* name;
    Json fields;
    std::string text;
  } cases[] = {
      {"proposed todo", {{"review", "proposed"}}, "t1 [todo, proposed] Do it\n"},
      {"done hides review", {{"status", "done"}, {"review", "proposed"}}, "t1 [done] Do it\n"},
      {"done verified", {{"status", "done"}, {"verified", "runtime"}}, "t1 [done, verified] Do it\n"},
      {"blocked sent back", {{"status", "blocked"}, {"review", "changes_requested"}}, "t1 [blocked, changes requested] Do it\n"},
      {"failed word", {{"status", "failed"}, {"note", "  "}}, "t1 [failed] Do it\n"},
      {"note with a break", {{"note", " why\nnot "}}, "t1 [todo] Do it \u2014 why\nnot\n"},
      {"cause keeps CR", {{"cause", "a\r\nb"}}, "t1 [todo] Do it\n    why: a\r b\n"},
      {"outcome", {{"status", "done"}, {"outcome", " x\ny "}}, "t1 [done] Do it\n    did: x y\n"},
      {"trimmed text, video, zero of three", {{"text", "\u00a0Do it\n"}, {"video_id", "v9"},
                                              {"steps", {{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}}}},
       "t1 [todo] Do it video:v9 (0/3 steps)\n"},
      {"empty steps, repeated shot", {{"steps", Json::array()}, {"screenshots", {4, 4}}},
       "t1 [todo] Do it @screenshot-4 @screenshot-4\n"},
  };
  for (const auto& c : cases) {
    TasksDoc d;
    d.tasks.push_back(task_of(c.fields));
    EXPECT_EQ(render_tasks(d), c.text) << c.name;
  }
}

TEST(TasksRender, LogLines) {
  TasksDoc d;
  d.tasks.push_back(task_of({}));
  d.tasks.push_back(task_of({{"id", "t2"}}));
  for (int i = 1; i <= 5; ++i) d.log("claude", "t1", "\u25B8 step " + std::to_string(i));
  d.log("claude", "t2", "\u25B8 other");
  d.log("claude", "t1", "marked it in progress");
  d.log("claude", "t1", "\u25B8 multi\nline");
  EXPECT_EQ(render_tasks(d),
            "t1 [todo] Do it\n"
            "    log: multi line\n"
            "    log: step 5\n"
            "    log: step 4\n"
            "t2 [todo] Do it\n"
            "    log: other\n");
  d.tasks[0].status = TaskStatus::Done;
  EXPECT_EQ(render_tasks(d).substr(0, 16), "t1 [done] Do it\n");
  d.tasks.clear();
  EXPECT_EQ(render_tasks(d), "");
}

}  // namespace
