// The to-do document: file form, reading rules, tokens, ids and the log.
#include <gtest/gtest.h>

#include <limits>

#include "modules/library/prompts/tasks.hpp"
#include "library/prompts/prompts_app.hpp"

using namespace korvale;
using namespace korvale::prompts::tasks;
using testsupport::PromptsApp;
using testsupport::slurp;
using testsupport::spit;
namespace fs = std::filesystem;

namespace {

// A document with every kind of field: optionals set and absent, every
// enumeration, steps, an empty and a full list, a text needing escapes.
TasksDoc every_field() {
  TasksDoc d;
  d.schema = 1;
  d.version = 4;
  d.next_seq = 3;
  Task a;
  a.id = "t1";
  a.text = "Fix \"quotes\" \\ and é\ttab";
  a.source = "dictation";
  a.status = TaskStatus::Done;
  a.screenshots = {2, 5};
  a.video_id = "v1";
  a.steps = {{"first", true}, {"second", false}};
  a.note = "";
  a.outcome = "changed x";
  a.cause = "y";
  a.verified = Verification::Tests;
  a.review = Review::ChangesRequested;
  a.created_at = 100;
  a.updated_at = 200;
  Task b;
  b.id = "t2";
  b.text = "plain";
  b.status = TaskStatus::Blocked;
  b.review = Review::Proposed;
  b.created_at = 1;
  b.updated_at = 2;
  d.tasks = {a, b};
  d.activity = {{300, "you", "t1", "marked it done"}, {250, "agent", "", "made 2 to-dos from this prompt"}};
  return d;
}

constexpr std::string_view kGolden = R"({
  "schema": 1,
  "version": 4,
  "next_seq": 3,
  "tasks": [
    {
      "id": "t1",
      "text": "Fix \"quotes\" \\ and é\ttab",
      "source": "dictation",
      "status": "done",
      "screenshots": [
        2,
        5
      ],
      "video_id": "v1",
      "steps": [
        {
          "text": "first",
          "done": true
        },
        {
          "text": "second",
          "done": false
        }
      ],
      "note": "",
      "outcome": "changed x",
      "cause": "y",
      "verified": "tests",
      "review": "changes_requested",
      "created_at": 100,
      "updated_at": 200
    },
    {
      "id": "t2",
      "text": "plain",
      "source": "",
      "status": "blocked",
      "screenshots": [],
      "video_id": null,
      "steps": [],
      "note": null,
      "outcome": null,
      "cause": null,
      "verified": null,
      "review": "proposed",
      "created_at": 1,
      "updated_at": 2
    }
  ],
  "activity": [
    {
      "at": 300,
      "who": "you",
      "task_id": "t1",
      "what": "marked it done"
    },
    {
      "at": 250,
      "who": "agent",
      "task_id": "",
      "what": "made 2 to-dos from this prompt"
    }
  ]
})";

TEST(TasksFile, GoldenFormAndRoundTrip) {
  PromptsApp p;
  p.plant("p", "");
  TasksDoc doc = every_field();
  doc.version = 3;
  auto saved = save(p.app(), "p", doc);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->version, 4u);
  EXPECT_EQ(slurp(p.prompt("p") / "tasks.json"), kGolden);
  EXPECT_EQ(p.events(), std::vector<std::string>{"tasks://changed \"p\""});  // a bare id string

  auto loaded = load(p.app(), "p");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, every_field());
  // No temporary file is left beside it.
  for (auto& e : fs::directory_iterator(p.prompt("p"))) EXPECT_FALSE(e.path().string().ends_with(".partial"));
}

TEST(TasksFile, MissingFileIsAFreshDocumentAndNothingIsWritten) {
  PromptsApp p;
  p.plant("p", "");
  auto doc = load(p.app(), "p");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->schema, 1u);
  EXPECT_EQ(doc->version, 0u);
  EXPECT_EQ(doc->next_seq, 1u);
  EXPECT_TRUE(doc->tasks.empty() && doc->activity.empty());
  EXPECT_FALSE(fs::exists(p.prompt("p") / "tasks.json"));
  auto saved = save(p.app(), "p", *doc);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->version, 1u);
}

TEST(TasksFile, SaveNeverCreatesAPromptFolder) {
  PromptsApp p;
  EXPECT_EQ(save(p.app(), "gone", fresh()).error(), "prompt gone not found");
  EXPECT_EQ(save(p.app(), "../x", fresh()).error(), R"(invalid id: "../x")");
  EXPECT_FALSE(fs::exists(p.root()));
  EXPECT_TRUE(p.events().empty());
}

TEST(TasksFile, SchemaAndUnknownKeys) {
  PromptsApp p;
  p.plant("p", "");
  spit(p.prompt("p") / "tasks.json", R"({"schema":2,"version":4,"extra":true,"tasks":[]})");
  auto doc = load(p.app(), "p");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->next_seq, 0u);  // a missing key reads as 0, not 1
  auto saved = save(p.app(), "p", *doc);
  ASSERT_TRUE(saved);
  EXPECT_EQ(slurp(p.prompt("p") / "tasks.json"),
            "{\n  \"schema\": 2,\n  \"version\": 5,\n  \"next_seq\": 0,\n  \"tasks\": [],\n  \"activity\": []\n}");
}

// A minimal valid to-do with `extra` spliced in (or `replace` in place of its body).
std::string task_json(std::string_view extra) {
  return std::string(R"({"schema":1,"version":0,"tasks":[{"id":"t1","text":"x","status":"todo","created_at":1,"updated_at":2)") +
         std::string(extra) + "}]}";
}

TEST(TasksFile, ReadingRules) {
  PromptsApp p;
  p.plant("p", "");
  const struct {
    std::string file;
    std::string error;  // empty: reads
  } cases[] = {
      {"", "parse tasks.json: EOF while parsing a value at line 1 column 0"},
      {"{}", "parse tasks.json: missing field `schema` at line 1 column 2"},
      {R"({"schema":1})", "parse tasks.json: missing field `version` at line 1 column 12"},
      {R"({"schema":1,"schema":1,"version":0})", "parse tasks.json: duplicate field `schema` at line 1 column 20"},
      {R"({"schema":1,"version":-1})", "parse tasks.json: invalid value: integer `-1`, expected u64 at line 1 column 24"},
      {R"({"schema":1,"version":1.5})", "parse tasks.json: invalid type: floating point `1.5`, expected u64 at line 1 column 25"},
      {R"({"schema":1,"version":0} x)", "parse tasks.json: trailing characters at line 1 column 26"},
      {R"([1,0])", ""},  // positional, defaults at the end left off
      {R"([1])", "parse tasks.json: invalid length 1, expected struct TasksDoc with 5 elements at line 1 column 3"},
      {task_json(""), ""},
      {task_json(R"(,"review":null)"), "parse tasks.json: expected value at line 1 column 111"},
      {task_json(R"(,"steps":null)"), "parse tasks.json: invalid type: null, expected a sequence at line 1 column 113"},
      {task_json(R"(,"source":null)"), "parse tasks.json: invalid type: null, expected a string at line 1 column 114"},
      {task_json(R"(,"note":null,"verified":null,"video_id":null)"), ""},
      {task_json(R"(,"screenshots":[-1])"), "parse tasks.json: invalid value: integer `-1`, expected u32 at line 1 column 118"},
      {task_json(R"(,"screenshots":[4294967296])"),
       "parse tasks.json: invalid value: integer `4294967296`, expected u32 at line 1 column 126"},
      {task_json(R"(,"review":"changes requested")"),
       "parse tasks.json: unknown variant `changes requested`, expected one of `proposed`, `approved`, `changes_requested` at line 1 column 129"},
      {task_json(R"(,"verified":{"tests":null})"), ""},
      {task_json(R"(,"steps":[{"done":true}])"), "parse tasks.json: missing field `text` at line 1 column 123"},
      {task_json(R"(,"steps":[["a"]])"), ""},
      {task_json(R"(,"id":"t2")"), "parse tasks.json: duplicate field `id` at line 1 column 105"},
      {R"({"schema":1,"version":0,"tasks":[{"id":"t1","text":"x","status":"Done","created_at":1,"updated_at":2}]})",
       "parse tasks.json: unknown variant `Done`, expected one of `todo`, `doing`, `done`, `blocked`, `failed` at line 1 column 70"},
      {R"({"schema":1,"version":0,"tasks":[{"id":"t1","text":"x","created_at":1,"updated_at":2}]})",
       "parse tasks.json: missing field `status` at line 1 column 85"},
  };
  for (const auto& c : cases) {
    spit(p.prompt("p") / "tasks.json", c.file);
    auto doc = load(p.app(), "p");
    if (c.error.empty()) {
      EXPECT_TRUE(doc) << c.file << " -> " << (doc ? "" : doc.error());
    } else {
      EXPECT_EQ(doc ? std::string("<read>") : doc.error(), c.error) << c.file;
    }
    EXPECT_EQ(slurp(p.prompt("p") / "tasks.json"), c.file);
  }
}

TEST(TasksFile, MissingReviewReadsApprovedAndOneKeyMapsReadAsWords) {
  PromptsApp p;
  p.plant("p", "");
  spit(p.prompt("p") / "tasks.json", task_json(R"(,"status":{"done":null})").replace(
                                         task_json("").find(R"("status":"todo",)"), 16, ""));
  auto doc = load(p.app(), "p");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->tasks[0].status, TaskStatus::Done);
  EXPECT_EQ(doc->tasks[0].review, Review::Approved);
}

TEST(TasksTokens, LiftTable) {
  const struct {
    std::string text;
    std::vector<std::uint32_t> before;
    std::string after;
    std::vector<std::uint32_t> shots;
  } cases[] = {
      {"Fix the header @screenshot-3\nand the footer @screenshot-12 @screenshot-3", {12}, "Fix the header and the footer", {12, 3}},
      {"@screenshot-99999999999 broken", {}, "@screenshot-99999999999 broken", {}},
      {"a @screenshot-1 b @screenshot-99999999999 c", {}, "a b c", {1}},
      {"see@screenshot-5x", {}, "seex", {5}},
      {"@screenshot-007", {}, "", {7}},
      {"Check the spacing\ntwice", {4}, "Check the spacing\ntwice", {4}},
      {"Recheck @screenshot-4", {4}, "Recheck", {4}},
      {"@screenshot- none\u00a0here", {}, "@screenshot- none\u00a0here", {}},
      {"x\u00a0@screenshot-4282967295\u3000y", {}, "x y", {4282967295u}},
      {"@screenshot-4294967295.", {}, ".", {4294967295u}},
  };
  for (const auto& c : cases) {
    Task t;
    t.text = c.text;
    t.screenshots = c.before;
    lift_screenshot_tokens(t);
    EXPECT_EQ(t.text, c.after) << c.text;
    EXPECT_EQ(t.screenshots, c.shots) << c.text;
  }
}

TEST(TasksIds, TakeIdTable) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const struct {
    std::uint32_t next_seq;
    std::vector<std::string> ids;
    std::string result;  // the id, or the error
    std::uint32_t next_after;
  } cases[] = {
      {1, {}, "t1", 2},
      {0, {"t3", "t7", "x9"}, "t8", 9},
      {0, {}, "t1", 2},
      {0, {"t+5", "t007"}, "t8", 9},
      {0, {"t-5", "t", "T5", "t5a", "t 5"}, "t1", 2},
      {0, {"t4294967294"}, "to-do ids exhausted", 0},
      {0, {"t4294967295"}, "to-do ids exhausted", 0},
      {0, {"t4294967296"}, "t1", 2},  // too large: not an id number
      {kMax, {}, "to-do ids exhausted", kMax},
      {kMax - 1, {}, "t4294967294", kMax},
      {5, {"t9"}, "t5", 6},  // a known next_seq is trusted
  };
  for (const auto& c : cases) {
    TasksDoc d;
    d.next_seq = c.next_seq;
    for (const auto& id : c.ids) d.tasks.push_back(Task{.id = id});
    auto got = d.take_id();
    EXPECT_EQ(got ? *got : got.error(), c.result) << c.next_seq;
    EXPECT_EQ(d.next_seq, c.next_after) << c.next_seq;
  }
}

TEST(TasksActivityLog, NewestFirstAndCappedAt500) {
  TasksDoc d;
  for (int i = 0; i < 499; ++i) d.log("you", "t1", std::to_string(i));
  d.log("you", "", "500th");
  ASSERT_EQ(d.activity.size(), 500u);
  EXPECT_EQ(d.activity.back().what, "0");
  d.log("agent", "t2", "501st");
  ASSERT_EQ(d.activity.size(), 500u);
  EXPECT_EQ(d.activity.front().what, "501st");
  EXPECT_EQ(d.activity.front().who, "agent");
  EXPECT_EQ(d.activity.back().what, "1");
  EXPECT_GT(d.activity.front().at, 1700000000u);
}

}  // namespace
