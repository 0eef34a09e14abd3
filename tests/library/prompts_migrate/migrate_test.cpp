#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"
#include "modules/library/prompts/migrate.hpp"
#include "modules/library/prompts/storage.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

using namespace korvale;
namespace fs = std::filesystem;
namespace migrate = prompts::migrate;
namespace storage = prompts::storage;

namespace {

// A tree on disk as {relative path: content}; a key ending in "/" is an
// empty folder. Folders that hold something are implied by their contents.
using Tree = std::map<std::string, std::string>;

void plant(const fs::path& root, const Tree& tree) {
  for (const auto& [rel, content] : tree) {
    const fs::path p = root / rel;
    if (rel.ends_with('/')) {
      fs::create_directories(p);
      continue;
    }
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every UUID v4 made during the run reads "<new>"; the temp root "<root>".
std::string normalise(std::string s, const fs::path& root) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (size_t at; (at = s.find(root.string())) != std::string::npos;) s.replace(at, root.string().size(), "<root>");
  return std::regex_replace(s, uuid, "<new>");
}

Tree snapshot(const fs::path& root) {
  Tree out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = normalise(fs::relative(it->path(), root).string(), root);
    if (it->is_directory() && !it->is_symlink()) {
      if (fs::is_empty(it->path())) out[rel + "/"] = "";
    } else {
      out[rel] = normalise(read_file(it->path()), root);
    }
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text, const fs::path& root) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(normalise(line, root));
  return out;
}

// A fixture root: "A" is the application-data folder, "K" the content root.
class Fixture {
 public:
  Fixture() {
    char tmpl[] = "/tmp/korvale-migrate-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  migrate::Places places() const { return {root_ / "A", root_ / "K"}; }

  // One start's housekeeping; answers its standard-error lines.
  std::vector<std::string> start() const {
    testing::internal::CaptureStderr();
    migrate::run_startup_housekeeping(places());
    return lines_of(testing::internal::GetCapturedStderr(), root_);
  }

 private:
  fs::path root_;
};

struct Case {
  const char* name;
  Tree before;
  Tree after;
  std::vector<std::string> log;
};

const char* const POINTER_NEW = R"({"id":"<new>"})";

std::vector<Case> cases() {
  return {
      {"fresh installation creates one empty active prompt",
       {},
       {{"A/last-active-prompt.json", POINTER_NEW}, {"K/prompts/<new>/prompt.md", ""}, {"K/prompts/<new>/screenshots/", ""}},
       {}},
      {"plans becomes prompts and each plan.md becomes prompt.md; no prompt is added",
       {{"K/plans/p1/plan.md", "one"}, {"K/plans/p2/plan.md", "two"}},
       {{"A/", ""}, {"K/prompts/p1/prompt.md", "one"}, {"K/prompts/p2/prompt.md", "two"}},
       {}},
      {"plans and prompts both present: neither is touched",
       {{"K/plans/p1/plan.md", "old"}, {"K/prompts/p2/prompt.md", "new"}},
       {{"A/", ""}, {"K/plans/p1/plan.md", "old"}, {"K/prompts/p2/prompt.md", "new"}},
       {}},
      {"a prompt holding plan.md and prompt.md keeps both; plain files in prompts are skipped",
       {{"K/prompts/p1/plan.md", "a"}, {"K/prompts/p1/prompt.md", "b"}, {"K/prompts/notes.partial", "n"}},
       {{"A/", ""}, {"K/prompts/p1/plan.md", "a"}, {"K/prompts/p1/prompt.md", "b"}, {"K/prompts/notes.partial", "n"}},
       {}},
      {"scratchpad, scratchpad.md and the old pointer get their current names",
       {{"K/prompts/p1/prompt.md", ""},
        {"K/scratchpad/scratchpad.md", "draft text"},
        {"A/last-active-plan.json", R"({"id":"p1"})"}},
       {{"K/prompts/p1/prompt.md", ""},
        {"K/draft/draft.md", "draft text"},
        {"A/last-active-prompt.json", R"({"id":"p1"})"}},
       {}},
      {"current names win: older ones stay beside them",
       {{"K/prompts/p1/prompt.md", ""},
        {"K/scratchpad/scratchpad.md", "s"},
        {"K/draft/scratchpad.md", "s2"},
        {"K/draft/draft.md", "d"},
        {"A/last-active-plan.json", "old"},
        {"A/last-active-prompt.json", "new"}},
       {{"K/prompts/p1/prompt.md", ""},
        {"K/scratchpad/scratchpad.md", "s"},
        {"K/draft/scratchpad.md", "s2"},
        {"K/draft/draft.md", "d"},
        {"A/last-active-plan.json", "old"},
        {"A/last-active-prompt.json", "new"}},
       {}},
      {"oldest layout moves into a new active prompt",
       {{"A/plan.md", "old text"}, {"A/screenshots/screenshot-1.webp", "img"}},
       {{"A/last-active-prompt.json", POINTER_NEW},
        {"K/prompts/<new>/prompt.md", "old text"},
        {"K/prompts/<new>/screenshots/screenshot-1.webp", "img"}},
       {}},
      {"oldest layout without screenshots gets an empty screenshots folder",
       {{"A/plan.md", "t"}},
       {{"A/last-active-prompt.json", POINTER_NEW}, {"K/prompts/<new>/prompt.md", "t"}, {"K/prompts/<new>/screenshots/", ""}},
       {}},
      {"sweep removes leftovers and keeps everything else",
       {{"A/last-active-prompt.json", R"({"id":"p1"})"},
        {"A/last-active-prompt.json.partial", "x"},
        {"A/models/m.bin", "m"},
        {"A/models/m.bin.partial", "x"},
        {"A/models/sub/y.partial", "y"},
        {"A/models/dir.partial/", ""},
        {"K/prompts/p1/prompt.md", "t"},
        {"K/prompts/p1/prompt.md.partial", "x"},
        {"K/prompts/p1/.partial", "x"},
        {"K/prompts/p1/x.partial/", ""},
        {"K/prompts/p1/sub/z.partial", "z"},
        {"K/prompts/p1/screenshots/screenshot-3.webp", "s"},
        {"K/prompts/p1/screenshots/screenshot-3.webp.partial", "x"},
        {"K/prompts/p1/screenshots/tmp-capture-123.png", "x"},
        {"K/prompts/p1/screenshots/tmp-capture-1.webp", "k"},
        {"K/prompts/p1/screenshots/shot.png", "k"}},
       {{"A/last-active-prompt.json", R"({"id":"p1"})"},
        {"A/models/m.bin", "m"},
        {"A/models/sub/y.partial", "y"},
        {"A/models/dir.partial/", ""},
        {"K/prompts/p1/prompt.md", "t"},
        {"K/prompts/p1/x.partial/", ""},
        {"K/prompts/p1/sub/z.partial", "z"},
        {"K/prompts/p1/screenshots/screenshot-3.webp", "s"},
        {"K/prompts/p1/screenshots/tmp-capture-1.webp", "k"},
        {"K/prompts/p1/screenshots/shot.png", "k"}},
       {"[korvale sweep] remove model partial <root>/A/models/dir.partial: Is a directory"}},
      {"a half-migrated folder holding nothing of the user's is removed",
       {{"K/prompts/p1/prompt.md", ""}, {"K/prompts/abc.tmp/prompt.md", ""}, {"K/prompts/abc.tmp/screenshots/", ""}},
       {{"A/", ""}, {"K/prompts/p1/prompt.md", ""}},
       {}},
      {"a half-migrated folder holding old text is completed, never deleted",
       {{"K/prompts/p1/prompt.md", ""},
        {"K/prompts/abc.tmp/prompt.md", "old text"},
        {"K/prompts/abc.tmp/prompt.md.partial", "x"}},
       {{"A/", ""}, {"K/prompts/p1/prompt.md", ""}, {"K/prompts/abc/prompt.md", "old text"}},
       {"[korvale sweep] recovered half-migrated abc.tmp as abc"}},
      {"a half-migrated folder whose id is taken is completed under a fresh id",
       {{"K/prompts/abc/prompt.md", "mine"},
        {"K/prompts/abc.tmp/screenshots/screenshot-1.webp", "img"},
        {"K/prompts/abc.tmp/screenshots/tmp-capture-9.png", "x"}},
       {{"A/", ""}, {"K/prompts/abc/prompt.md", "mine"}, {"K/prompts/<new>/screenshots/screenshot-1.webp", "img"}},
       {"[korvale sweep] recovered half-migrated abc.tmp as <new>"}},
      {"prompts is a file: the naming migration stops and start-up goes on",
       {{"K/prompts", "file"}, {"K/scratchpad/scratchpad.md", "s"}},
       {{"A/", ""}, {"K/prompts", "file"}, {"K/scratchpad/scratchpad.md", "s"}},
       {"[korvale prompts] naming migration failed: migrate_naming: Not a directory",
        "[korvale sweep] read_dir plans: Not a directory"}},
      {"the content root is a file: the move fails and start-up goes on",
       {{"K", "file"}},
       {{"A/", ""}, {"K", "file"}},
       {"[korvale prompts] migration failed: mkdir plans: Not a directory"}},
  };
}

}  // namespace

// One table for the naming rules, the older-layout move and the sweep. Every
// row is also started a second time, which must change nothing.
TEST(PromptsMigrate, StartupHousekeepingTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    plant(fx.root(), c.before);
    EXPECT_EQ(fx.start(), c.log);
    const Tree after = snapshot(fx.root());
    EXPECT_EQ(after, c.after);
    // The pointer written by the move names the prompt folder it made.
    if (c.after.contains("A/last-active-prompt.json") && c.after.at("A/last-active-prompt.json") == POINTER_NEW) {
      auto id = storage::active_prompt_id(fx.places().app_data, fx.places().content_root);
      ASSERT_TRUE(id.has_value()) << id.error();
      ASSERT_TRUE(id->has_value());
      EXPECT_TRUE(util::is_uuid_v4(**id));
    }
    fx.start();
    EXPECT_EQ(snapshot(fx.root()), after) << "a second start changed the tree";
  }
}

// A move that fails part-way leaves the user's old text and images on disk;
// the next start completes the move instead of sweeping them away.
TEST(PromptsMigrate, AMoveThatFailsPartWayLosesNothingOnTheNextStart) {
  struct Row {
    migrate::MoveStep fail_after;
    Tree after_next_start;
  };
  const std::vector<Row> rows = {
      // Nothing moved yet: the old files stay where they were.
      {migrate::MoveStep::AssemblyCreated,
       {{"A/plan.md", "my notes"}, {"A/screenshots/s.webp", "img"}, {"K/prompts/", ""}}},
      {migrate::MoveStep::TextPlaced,
       {{"A/screenshots/s.webp", "img"}, {"K/prompts/<new>/prompt.md", "my notes"}}},
      {migrate::MoveStep::ScreenshotsPlaced,
       {{"A/", ""}, {"K/prompts/<new>/prompt.md", "my notes"}, {"K/prompts/<new>/screenshots/s.webp", "img"}}},
      {migrate::MoveStep::FolderRenamed,
       {{"A/", ""}, {"K/prompts/<new>/prompt.md", "my notes"}, {"K/prompts/<new>/screenshots/s.webp", "img"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.fail_after));
    Fixture fx;
    plant(fx.root(), {{"A/plan.md", "my notes"}, {"A/screenshots/s.webp", "img"}});
    auto r = migrate::migrate_if_needed(fx.places(), [&](migrate::MoveStep s) -> Result<void> {
      if (s == row.fail_after) return fail("injected");
      return {};
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "injected");

    const std::vector<std::string> log = fx.start();
    const Tree after = snapshot(fx.root());
    EXPECT_EQ(after, row.after_next_start);
    const bool moved = row.fail_after == migrate::MoveStep::TextPlaced ||
                       row.fail_after == migrate::MoveStep::ScreenshotsPlaced;
    if (moved)
      EXPECT_EQ(log, std::vector<std::string>{"[korvale sweep] recovered half-migrated <new>.tmp as <new>"});
    else
      EXPECT_TRUE(log.empty()) << testing::PrintToString(log);
    // The recovered folder keeps the id the move had chosen.
    if (moved) {
      std::vector<std::string> names;
      for (auto& e : fs::directory_iterator(fx.places().content_root / "prompts")) names.push_back(e.path().filename());
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(util::is_uuid_v4(names[0]));
    }
    fx.start();
    EXPECT_EQ(snapshot(fx.root()), after);
  }
}

// Through the application handle, on a fresh temporary HOME.
TEST(PromptsMigrate, FreshHomeFirstStartMakesOneEmptyActivePromptSecondChangesNothing) {
  testsupport::TempHome home;
  fw::Context ctx;
  ctx.config = fw::korvale_config();
  auto app = fw::Builder{}.build(ctx);
  ASSERT_TRUE(app.has_value()) << app.error();
  const fw::AppHandle h = app->handle();

  testing::internal::CaptureStderr();
  migrate::run_startup_housekeeping(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  auto root = storage::content_root(h);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, home.root() / "Documents" / "korvale");
  std::vector<fs::path> prompts;
  for (auto& e : fs::directory_iterator(*root / "prompts")) prompts.push_back(e.path());
  ASSERT_EQ(prompts.size(), 1u);
  const std::string id = prompts[0].filename();
  EXPECT_TRUE(util::is_uuid_v4(id)) << id;
  EXPECT_EQ(read_file(prompts[0] / "prompt.md"), "");
  EXPECT_TRUE(fs::is_directory(prompts[0] / "screenshots"));
  EXPECT_TRUE(fs::is_empty(prompts[0] / "screenshots"));
  auto data = storage::app_data(h);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(read_file(*data / "last-active-prompt.json"), R"({"id":")" + id + R"("})");
  auto active = storage::active_prompt_id(h);
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(*active, id);

  const Tree first = snapshot(home.root());
  testing::internal::CaptureStderr();
  migrate::run_startup_housekeeping(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(snapshot(home.root()), first);
}

// Reading the pointer: anything but a well-formed pointer to an existing
// prompt folder is "no active prompt", never an error, and is left in place.
TEST(PromptsStorage, ActivePointerReading) {
  struct Row {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> want;
  };
  const std::vector<Row> rows = {
      {"no file", std::nullopt, std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"broken JSON", R"({"id":"p1")", std::nullopt},
      {"empty file", "", std::nullopt},
      {"id not a string", R"({"id":5})", std::nullopt},
      {"id given twice", R"({"id":"p1","id":"p1"})", std::nullopt},
      {"stale id", R"({"id":"gone"})", std::nullopt},
      {"extra key", R"({"id":"p1","x":1})", "p1"},
      {"one-element array", R"(["p1"])", "p1"},
      {"written form", R"({"id":"p1"})", "p1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture fx;
    plant(fx.root(), {{"K/prompts/p1/prompt.md", ""}});
    const fs::path file = fx.places().app_data / "last-active-prompt.json";
    if (row.file) plant(fx.root(), {{"A/last-active-prompt.json", *row.file}});
    auto id = storage::active_prompt_id(fx.places().app_data, fx.places().content_root);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, row.want);
    if (row.file) {
      EXPECT_EQ(read_file(file), *row.file);
    }
  }
}

TEST(PromptsStorage, UnfitIdsAreRefusedBeforeAnyPathIsFormed) {
  for (const char* id : {"", ".", "..", "a/b", "../x"}) {
    auto dir = storage::prompt_dir(fs::path("/k"), id);
    ASSERT_FALSE(dir.has_value()) << id;
    EXPECT_THAT(dir.error(), testing::StartsWith("invalid id: "));
  }
  EXPECT_EQ(*storage::prompt_dir(fs::path("/k"), "p1"), fs::path("/k/prompts/p1"));

  // A pointer naming an unfit id passes the refusal on.
  Fixture fx;
  plant(fx.root(), {{"A/last-active-prompt.json", R"({"id":"../x"})"}});
  auto id = storage::active_prompt_id(fx.places().app_data, fx.places().content_root);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), R"(invalid id: "../x")");
}

TEST(PromptsStorage, WritingThePointer) {
  Fixture fx;
  const fs::path data = fx.places().app_data;
  // Removing a pointer that does not exist succeeds and creates nothing but the folder.
  ASSERT_TRUE(storage::write_active_pointer(data, std::nullopt).has_value());
  EXPECT_EQ(snapshot(fx.root()), (Tree{{"A/", ""}}));

  ASSERT_TRUE(storage::write_active_pointer(data, std::string("p1")).has_value());
  EXPECT_EQ(snapshot(fx.root()), (Tree{{"A/last-active-prompt.json", R"({"id":"p1"})"}}));

  // An unfit id is refused and the old pointer stays.
  auto bad = storage::write_active_pointer(data, std::string("a/b"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(snapshot(fx.root()), (Tree{{"A/last-active-prompt.json", R"({"id":"p1"})"}}));

  ASSERT_TRUE(storage::write_active_pointer(data, std::nullopt).has_value());
  EXPECT_EQ(snapshot(fx.root()), (Tree{{"A/", ""}}));
}
