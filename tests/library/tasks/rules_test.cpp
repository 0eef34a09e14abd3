// The to-do rules: who may change what, the resulting fields and entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/library/prompts/tasks_rules.hpp"
#include "util/text.hpp"

using namespace korvale;
using namespace korvale::prompts::task_commands;
using ::testing::ElementsAre;

namespace {

const std::string kNoId = "no to-do with id t9. Read the list again \u2014 it may have been deleted.";
const std::string kOnlyUser = "Only the user approves a to-do or sends one back, in Korvale. t1 was not changed.";
const std::string kNewProposed =
    "A new to-do starts proposed: the user approves it in Korvale before it can be started. Nothing was written. "
    "Send it without a status.";
const std::string kRewriting =
    "Rewriting t1 sends it back to the user for review, so it cannot also be started in the same call. Nothing "
    "was written.";
const std::string kIsProposed =
    "t1 is proposed \u2014 the user has not approved it, so it cannot be started or finished. Nothing was written. "
    "Wait for them to approve it in Korvale.";
const std::string kSentBack =
    "t1 was sent back with changes requested \u2014 revise its text or steps to resubmit it; it cannot be started "
    "until the user approves it. Nothing was written.";
const std::string kDeleteNeedsId = "delete needs a task_id \u2014 say which to-do to remove.";
const std::string kNeedsText = "a new to-do needs text.";

TaskPatch patch_of(const Json& j) {
  auto p = util::read_record<TaskPatch>(j);
  EXPECT_TRUE(p) << j.dump() << ": " << (p ? "" : p.error());
  return p ? *p : TaskPatch{};
}

// A document holding t1 with `fields` (a Task's JSON members) applied.
TasksDoc doc_with(const Json& fields) {
  Json t = {{"id", "t1"}, {"text", "Fix the header"}, {"status", "todo"}, {"created_at", 1}, {"updated_at", 1}};
  for (auto& [k, v] : fields.items()) t[k] = v;
  TasksDoc d;
  d.next_seq = 2;
  if (!fields.contains("absent")) d.tasks.push_back(*util::read_record<Task>(t));
  return d;
}

// What one writer gets: a refusal text, or the entries this patch logged
// (oldest first) and members of the resulting to-do.
struct Outcome {
  std::string error;
  std::vector<std::string> entries;
  Json fields = Json::object();
};

struct Case {
  const char* name;
  Json state;  // t1's fields; {"absent": true} for an empty list
  Json patch;
  Outcome user, agent;
};

Outcome ok(std::vector<std::string> entries, Json fields = Json::object()) { return {"", std::move(entries), std::move(fields)}; }
Outcome refused(std::string text) { return {std::move(text), {}, Json::object()}; }

void check(const Case& c, const Writer& w, const Outcome& want) {
  SCOPED_TRACE(std::string(c.name) + " / " + (w.is_user() ? "user" : "agent " + w.who()));
  TasksDoc doc = doc_with(c.state);
  const TasksDoc before = doc;
  auto r = apply(doc, patch_of(c.patch), w);
  if (!want.error.empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want.error);
    EXPECT_EQ(doc, before);
    return;
  }
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> entries;
  for (auto it = doc.activity.rbegin(); it != doc.activity.rend(); ++it) {
    entries.push_back(it->what);
    EXPECT_EQ(it->who, w.who());
  }
  EXPECT_EQ(entries, want.entries);
  if (c.patch.value("delete", false)) {  // nothing left to inspect
    EXPECT_TRUE(doc.tasks.empty());
    return;
  }
  ASSERT_FALSE(doc.tasks.empty());
  Json got = doc.tasks.back().to_json();
  for (auto& [k, v] : want.fields.items()) EXPECT_EQ(got[k], v) << k;
  EXPECT_GT(doc.tasks.back().updated_at, 1u);
}

TEST(TasksRules, Matrix) {
  const Json approved_todo = {{"review", "approved"}};
  const Json sent_back = {{"review", "changes_requested"}, {"note", "make it  bigger\nplease"}};
  const Json empty = {{"absent", true}};
  const Case cases[] = {
      // New to-dos.
      {"new done", empty, {{"text", "a"}, {"status", "done"}},
       ok({"added \u2014 a"}, {{"status", "done"}, {"review", "approved"}}), refused(kNewProposed)},
      {"new doing", empty, {{"text", "a"}, {"status", "doing"}}, ok({"added \u2014 a"}), refused(kNewProposed)},
      {"new blocked", empty, {{"text", "a"}, {"status", "blocked"}},
       ok({"added \u2014 a"}, {{"status", "blocked"}, {"review", "approved"}}),
       ok({"added \u2014 a"}, {{"status", "blocked"}, {"review", "proposed"}})},
      {"delete without id", empty, {{"delete", true}, {"text", "x"}}, refused(kDeleteNeedsId), refused(kDeleteNeedsId)},
      {"empty patch", empty, Json::object(), refused(kNeedsText), refused(kNeedsText)},
      {"empty text", empty, {{"text", ""}}, ok({"added \u2014 "}, {{"id", "t2"}, {"text", ""}}), ok({"added \u2014 "})},
      {"new with log and tokens", empty,
       {{"text", "see @screenshot-3 now"}, {"log", "  first \n look "}, {"steps", {{{"text", "ignored"}}}}, {"review", "approved"}},
       ok({"added \u2014 see @screenshot-3 now", "\u25B8 first look"},
          {{"text", "see now"}, {"screenshots", {3}}, {"steps", Json::array()}, {"review", "approved"}, {"source", ""}}),
       ok({"added \u2014 see @screenshot-3 now", "\u25B8 first look"}, {{"review", "proposed"}})},
      // Existing to-dos.
      {"unknown id", approved_todo, {{"task_id", "t9"}, {"text", "x"}}, refused(kNoId), refused(kNoId)},
      {"approve", {{"review", "proposed"}}, {{"task_id", "t1"}, {"review", "approved"}},
       ok({"approved it"}, {{"review", "approved"}}), refused(kOnlyUser)},
      {"approve again", approved_todo, {{"task_id", "t1"}, {"review", "approved"}}, ok({}), refused(kOnlyUser)},
      {"send back", approved_todo, {{"task_id", "t1"}, {"review", "changes_requested"}},
       ok({"asked for changes"}), refused(kOnlyUser)},
      {"put up for review", approved_todo, {{"task_id", "t1"}, {"review", "proposed"}},
       ok({"put it up for review"}, {{"review", "proposed"}}), ok({"put it up for review"}, {{"review", "proposed"}})},
      {"keep doing while proposed", {{"status", "doing"}, {"review", "proposed"}}, {{"task_id", "t1"}, {"status", "doing"}},
       ok({}), ok({}, {{"status", "doing"}})},
      {"finish while proposed", {{"status", "doing"}, {"review", "proposed"}}, {{"task_id", "t1"}, {"status", "done"}},
       ok({"marked it done"}), refused(kIsProposed)},
      {"start while sent back", sent_back, {{"task_id", "t1"}, {"status", "doing"}},
       ok({"marked it in progress"}), refused(kSentBack)},
      {"start approved", approved_todo, {{"task_id", "t1"}, {"status", "doing"}},
       ok({"marked it in progress"}), ok({"marked it in progress"}, {{"status", "doing"}})},
      {"fail approved", approved_todo, {{"task_id", "t1"}, {"status", "failed"}, {"note", "broke"}},
       ok({"marked it stopped"}, {{"note", "broke"}}), ok({"marked it stopped"}, {{"status", "failed"}})},
      {"rewrite and finish", approved_todo, {{"task_id", "t1"}, {"status", "done"}, {"text", "New text"}},
       ok({"reworded it", "marked it done"}, {{"text", "New text"}, {"review", "approved"}}), refused(kRewriting)},
      {"rewrite approved", approved_todo, {{"task_id", "t1"}, {"text", "New text"}},
       ok({"reworded it"}, {{"review", "approved"}}),
       ok({"reworded it", "changed an approved to-do \u2014 back for review"}, {{"review", "proposed"}})},
      {"revise sent back", sent_back, {{"task_id", "t1"}, {"text", "Bigger"}, {"note", "new note"}},
       ok({"reworded it"}, {{"review", "changes_requested"}, {"note", "new note"}}),
       ok({"reworded it", "revised \u2014 you asked: make it bigger please"}, {{"review", "proposed"}, {"note", "new note"}})},
      {"revise sent back, blank note", {{"review", "changes_requested"}, {"note", " \n "}}, {{"task_id", "t1"}, {"text", "B"}},
       ok({"reworded it"}), ok({"reworded it", "revised it"}, {{"note", nullptr}})},
      {"whitespace-only rewording", approved_todo, {{"task_id", "t1"}, {"text", "  Fix the header\n"}},
       ok({"reworded it"}), ok({"reworded it"}, {{"review", "approved"}, {"text", "  Fix the header\n"}})},
      {"steps of a doing to-do", {{"status", "doing"}, {"steps", {{{"text", "a"}}, {{"text", "b"}}}}},
       {{"task_id", "t1"}, {"steps", {{{"text", "c"}}, {{"text", "b"}}}}}, ok({}), ok({}, {{"review", "approved"}})},
      {"steps of a todo", {{"steps", {{{"text", "a"}}, {{"text", "b"}}}}},
       {{"task_id", "t1"}, {"steps", {{{"text", "c"}}, {{"text", "b"}}}}}, ok({}),
       ok({"changed an approved to-do \u2014 back for review"}, {{"review", "proposed"}})},
      {"only the id", approved_todo, {{"task_id", "t1"}}, ok({}), ok({})},
      {"null note", {{"note", "kept"}}, {{"task_id", "t1"}, {"note", nullptr}}, ok({}, {{"note", "kept"}}), ok({}, {{"note", "kept"}})},
      {"report done", approved_todo,
       {{"task_id", "t1"}, {"status", "done"}, {"outcome", "did it"}, {"cause", " "}, {"verified", "runtime"}, {"log", "ok"}},
       ok({"marked it done", "said what it did", "checked it: verified", "\u25B8 ok"}),
       ok({"marked it done", "said what it did", "checked it: verified", "\u25B8 ok"},
          {{"status", "done"}, {"outcome", "did it"}, {"cause", " "}, {"verified", "runtime"}})},
      {"reopen", {{"status", "done"}, {"outcome", "did   the thing"}, {"cause", "  "}, {"verified", "tests"}},
       {{"task_id", "t1"}, {"status", "todo"}},
       ok({"marked it to-do", "reopened \u2014 an earlier attempt: did the thing"},
          {{"verified", nullptr}, {"outcome", nullptr}, {"cause", "  "}}),
       ok({"marked it to-do", "reopened \u2014 an earlier attempt: did the thing"})},
      {"reopen with a cause", {{"status", "done"}, {"outcome", "x"}, {"cause", "the\ncache"}},
       {{"task_id", "t1"}, {"status", "blocked"}},
       ok({"marked it blocked", "reopened \u2014 an earlier attempt: x (cause: the cache)"}),
       ok({"marked it blocked", "reopened \u2014 an earlier attempt: x (cause: the cache)"})},
      {"reopen without outcome", {{"status", "done"}, {"verified", "tests"}}, {{"task_id", "t1"}, {"status", "doing"}},
       ok({"marked it in progress"}, {{"verified", nullptr}}), ok({"marked it in progress"})},
      {"tokens then list", approved_todo, {{"task_id", "t1"}, {"text", "see @screenshot-9"}, {"screenshots", {1, 2}}},
       ok({"reworded it"}, {{"text", "see"}, {"screenshots", {1, 2}}}), ok({"reworded it", "changed an approved to-do \u2014 back for review"})},
      {"delete", {{"status", "doing"}, {"review", "proposed"}}, {{"task_id", "t1"}, {"delete", true}, {"review", "approved"}},
       ok({"deleted \u2014 Fix the header"}), ok({"deleted \u2014 Fix the header"})},
  };
  for (const auto& c : cases) {
    check(c, Writer::user(), c.user);
    for (const char* name : {"claude", "you", "You"}) {
      check(c, Writer::agent(name), c.agent);
    }
  }
}

TEST(TasksRules, DeleteKeepsOrderAndIdsAreNotReused) {
  TasksDoc d;
  for (const char* t : {"a", "b", "c"}) ASSERT_TRUE(push_new(d, NewTask{.text = t}, Writer::user()));
  ASSERT_TRUE(apply(d, patch_of({{"task_id", "t2"}, {"delete", true}}), Writer::user()));
  ASSERT_EQ(d.tasks.size(), 2u);
  EXPECT_EQ(d.tasks[0].id, "t1");
  EXPECT_EQ(d.tasks[1].id, "t3");
  ASSERT_TRUE(push_new(d, NewTask{.text = "d"}, Writer::user()));
  EXPECT_EQ(d.tasks.back().id, "t4");
}

TEST(TasksRules, StepEntries) {
  const Json three = {{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}};
  const struct {
    Json steps;
    std::vector<std::string> entries;
  } cases[] = {
      {{{{"text", "a"}}, {{"text", "b"}, {"done", true}}, {{"text", "c"}}}, {"1 of 3 steps done"}},
      {{{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}, {{"text", "d"}}}, {"now 4 steps"}},
      {three, {}},
  };
  for (const auto& c : cases) {
    TasksDoc d = doc_with({{"steps", three}});
    ASSERT_TRUE(apply(d, patch_of({{"task_id", "t1"}, {"steps", c.steps}}), Writer::user()));
    std::vector<std::string> got;
    for (auto& a : d.activity) got.push_back(a.what);
    EXPECT_EQ(got, c.entries) << c.steps.dump();
  }
}

TEST(TasksRules, SameVerificationTwiceLogsTwice) {
  TasksDoc d = doc_with({{"status", "done"}});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(apply(d, patch_of({{"task_id", "t1"}, {"verified", "tests"}}), Writer::user()));
  ASSERT_EQ(d.activity.size(), 2u);
  EXPECT_EQ(d.activity[0].what, "checked it: tests only");
  EXPECT_EQ(d.activity[1].what, "checked it: tests only");
}

TEST(TasksRules, ApplyAllIsAllOrNothing) {
  TasksDoc d = doc_with({{"review", "approved"}});
  const TasksDoc before = d;
  std::vector<TaskPatch> batch = {patch_of({{"task_id", "t1"}, {"text", "changed"}}), patch_of({{"text", "new"}}),
                                  patch_of({{"task_id", "t1"}, {"review", "approved"}})};
  auto r = apply_all(d, std::move(batch), Writer::agent("claude"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kOnlyUser);
  EXPECT_EQ(d, before);

  std::vector<TaskPatch> good = {patch_of({{"task_id", "t1"}, {"text", "changed"}}), patch_of({{"text", "new"}})};
  ASSERT_TRUE(apply_all(d, std::move(good), Writer::agent("claude")));
  EXPECT_EQ(d.tasks.size(), 2u);
  EXPECT_EQ(d.next_seq, 3u);
}

TEST(TasksRules, IdsExhaustedRefusesANewTodo) {
  TasksDoc d = doc_with({});
  d.next_seq = 4294967295u;
  const TasksDoc before = d;
  EXPECT_EQ(apply(d, patch_of({{"text", "x"}}), Writer::user()).error(), "to-do ids exhausted");
  EXPECT_EQ(d, before);
}

TEST(TasksTexts, TrimAndLogLine) {
  const std::string s48(48, 'x');
  EXPECT_EQ(trim(s48), s48);
  EXPECT_EQ(trim(s48 + "y"), s48 + "\u2026");
  EXPECT_EQ(trim(std::string(47, 'x') + " yz"), std::string(47, 'x') + "\u2026");
  EXPECT_EQ(trim("  a \n\t b  "), "a b");
  std::string accents;
  for (int i = 0; i < 49; ++i) accents += "\u00e9";
  EXPECT_EQ(util::count_chars(trim(accents)), 49u);  // 48 characters and the mark
  EXPECT_EQ(log_line(std::nullopt), std::nullopt);
  EXPECT_EQ(log_line(" \n "), std::nullopt);
  EXPECT_EQ(log_line(std::string(300, 'z')), "\u25B8 " + std::string(300, 'z'));
  EXPECT_EQ(log_line(" a\u00a0 b "), "\u25B8 a b");
}

TEST(TasksView, CountsAndCurrent) {
  TasksDoc d;
  for (auto [s, r] : {std::pair{TaskStatus::Todo, Review::Approved}, {TaskStatus::Doing, Review::Approved},
                      {TaskStatus::Failed, Review::Approved}, {TaskStatus::Done, Review::Approved},
                      {TaskStatus::Todo, Review::Proposed}}) {
    Task t;
    t.id = "t" + std::to_string(d.tasks.size() + 1);
    t.status = s;
    t.review = r;
    d.tasks.push_back(t);
  }
  d.version = 7;
  TasksView v = view_of("p", d);
  EXPECT_EQ(v.todo, 3u);
  EXPECT_EQ(v.doing, 1u);
  EXPECT_EQ(v.done, 1u);
  ASSERT_TRUE(v.current);
  EXPECT_EQ(v.current->id, "t3");
  Json j = v.to_json();
  std::vector<std::string> keys;
  for (auto& [k, x] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("prompt_id", "version", "tasks", "activity", "todo", "doing", "done", "current"));

  d.tasks.erase(d.tasks.begin() + 2);  // no blocked or failed: the first doing
  EXPECT_EQ(view_of("p", d).current->id, "t2");
  d.tasks.erase(d.tasks.begin() + 1);
  EXPECT_FALSE(view_of("p", d).current);
  EXPECT_EQ(view_of("p", d).to_json()["current"], nullptr);
}

TEST(TasksPatches, ParseFromToolArguments) {
  auto empty = parse_patches({{"tasks", Json::array()}, {"prompt_id", "p"}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto two = parse_patches({{"tasks", {{{"text", "a"}}, {{"task_id", "t1"}, {"status", {{"done", nullptr}}}}}}});
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].status, TaskStatus::Done);

  auto whole = parse_patches({{"tasks", "not a list"}, {"text", "x"}, {"expected_version", 3}});
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].text, "x");

  const struct {
    Json args;
    std::string error;
  } bad[] = {
      {{{"tasks", {{{"text", 1}}}}}, "bad arguments: invalid type: integer `1`, expected a string"},
      {{{"status", 5}}, "bad arguments: invalid type: integer `5`, expected string or map"},
      {{{"review", "changes requested"}},
       "bad arguments: unknown variant `changes requested`, expected one of `proposed`, `approved`, `changes_requested`"},
      {{{"delete", nullptr}}, "bad arguments: invalid type: null, expected a boolean"},
      {{{"steps", {{{"done", true}}}}}, "bad arguments: missing field `text`"},
      {{{"steps", {{{"text", "a"}, {"done", nullptr}}}}}, "bad arguments: invalid type: null, expected a boolean"},
      {Json("x"), "bad arguments: invalid type: string \"x\", expected struct TaskPatch"},
  };
  for (const auto& c : bad) {
    auto r = parse_patches(c.args);
    EXPECT_EQ(r ? std::string("<read>") : r.error(), c.error) << c.args.dump();
  }
}

}  // namespace
