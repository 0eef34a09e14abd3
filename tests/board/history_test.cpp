// The history list, named snapshots and reading old scenes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "board_fixture.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/history.hpp"
#include "modules/board/storage.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace history = korvale::board::history;
namespace storage = korvale::board::storage;
using korvale::board::HistoryKind;

namespace {

class BoardHistory : public BoardFixture {};

const std::uint64_t kEmptySize = korvale::board::crud::empty_scene().size();

void set_mtime(const fs::path& p, std::int64_t secs) {
  timespec t[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

Json entry(std::string name, std::string kind, Json version, std::uint64_t saved_at, Json count, std::string origin,
           bool boundary, std::uint64_t bytes) {
  return Json{{"name", name}, {"kind", kind},     {"version", version},   {"saved_at", saved_at},
              {"element_count", count}, {"origin", origin}, {"boundary", boundary}, {"bytes", bytes}};
}

}  // namespace

TEST_F(BoardHistory, ListsEveryEntryNewestFirst) {
  using Arrange = std::function<void(const fw::AppHandle&, const std::string&)>;
  struct Row {
    const char* what;
    Arrange arrange;
    Json expected;
  };
  const std::string s2 = scene_with(2);
  const std::vector<Row> rows = {
      {"never saved", [](auto&, auto&) {}, Json::array()},
      {"note lost",
       [&](const fw::AppHandle& app, const std::string& id) {
         save(app, id, s2, 2);
         fs::remove(hist(id) / "index.json");
         set_mtime(hist(id) / "v1.json", 1234);
       },
       Json::array({entry("v1", "auto", 1, 1234, nullptr, "local", false, kEmptySize)})},
      {"padded snapshot, taken twice",
       [&](const fw::AppHandle& app, const std::string& id) {
         ASSERT_TRUE(history::board_history_save(app, id, "  First  "));
         save(app, id, s2, 2);
         ASSERT_TRUE(history::board_history_save(app, id, "First"));
         set_mtime(hist(id) / "named-First.json", 1700000000);
       },
       Json::array({entry("v1", "auto", 1, 1700000000, 0, "local", false, kEmptySize),
                    entry("First", "named", nullptr, 1700000000, nullptr, "local", false, s2.size())})},
      {"boundary and newer snapshot",
       [&](const fw::AppHandle& app, const std::string& id) {
         save(app, id, s2, 2);
         clock.advance(3);
         save(app, id, scene_with(3), 3, board::SaveOrigin::Agent);
         ASSERT_TRUE(history::board_history_save(app, id, "Before agent"));
         set_mtime(hist(id) / "named-Before agent.json", 1800000000);
       },
       Json::array({entry("Before agent", "named", nullptr, 1800000000, nullptr, "local", false, scene_with(3).size()),
                    entry("v2", "auto", 2, 1700000003, 2, "local", true, s2.size()),
                    entry("v1", "auto", 1, 1700000000, 0, "local", false, kEmptySize)})},
      {"stray files",
       [&](const fw::AppHandle& app, const std::string& id) {
         save(app, id, s2, 2);
         spit(hist(id) / "v_1.json", "x");
         spit(hist(id) / "named-.json", "yz");
         spit(hist(id) / "v9.1234.partial", "ignored");
         spit(hist(id) / "readme.txt", "ignored");
         set_mtime(hist(id) / "v_1.json", 5);
         set_mtime(hist(id) / "named-.json", 5);
       },
       Json::array({entry("v1", "auto", 1, 1700000000, 0, "local", false, kEmptySize),
                    entry("v_1", "auto", 0, 5, nullptr, "local", false, 1),
                    entry("", "named", nullptr, 5, nullptr, "local", false, 2)})},
  };
  for (const auto& r : rows) {
    clock.now = 1'700'000'000;
    run_app([&](const fw::AppHandle& app) {
      const std::string id = create(app);
      r.arrange(app, id);
      auto list = history::board_history_list(app, id);
      ASSERT_TRUE(list) << r.what << ": " << list.error();
      EXPECT_EQ(*list, r.expected) << r.what << "\n" << list->dump(1);
    });
  }
}

TEST_F(BoardHistory, SnapshotsAndScenesFollowTheNameRules) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    const std::string empty = slurp(dir(id) / "board.json");
    save(app, id, scene_with(1), 1);
    ASSERT_TRUE(history::board_history_save(app, id, "v1"));  // a snapshot may share a stem's name
    spit(hist(id) / "v_1.json", "stray");

    struct Row {
      const char* what;
      std::string name;
      HistoryKind kind;
      std::string expect;  // scene text, or the error (prefix when ending in ": ")
      bool ok;
    };
    const std::vector<Row> rows = {
        {"checkpoint", "v1", HistoryKind::Auto, empty, true},
        {"snapshot of the same name", "v1", HistoryKind::Named, scene_with(1), true},
        {"padded snapshot name", "  v1 ", HistoryKind::Named, scene_with(1), true},
        {"underscore stem", "v_1", HistoryKind::Auto, R"(rejected checkpoint name: "v_1")", false},
        {"missing checkpoint", "v7", HistoryKind::Auto, "read history scene: ", false},
        {"dotted snapshot", "a.b", HistoryKind::Named, R"(rejected snapshot name: "a.b")", false},
    };
    for (const auto& r : rows) {
      auto got = history::board_history_scene(app, id, r.name, r.kind);
      if (r.ok) {
        ASSERT_TRUE(got) << r.what << ": " << got.error();
        EXPECT_EQ(*got, r.expect) << r.what;
      } else {
        ASSERT_FALSE(got) << r.what;
        if (r.expect.ends_with(": ")) EXPECT_TRUE(got.error().starts_with(r.expect)) << r.what << ": " << got.error();
        else EXPECT_EQ(got.error(), r.expect) << r.what;
      }
    }

    const std::string length = "give the snapshot a name between 1 and 60 characters";
    EXPECT_EQ(history::board_history_save(app, id, std::string(61, 'n')).error(), length);
    EXPECT_TRUE(history::board_history_save(app, id, std::string(60, 'n')));
    EXPECT_EQ(*storage::list_snapshots(app, id), (std::vector<std::string>{std::string(60, 'n'), "v1"}));
    EXPECT_EQ(history::board_history_save(app, "a/b", "x").error(), R"(rejected board id: "a/b")");

    // The scene is read before the name is looked at.
    fs::remove(dir(id) / "board.json");
    EXPECT_EQ(history::board_history_save(app, id, "").error(), "board " + id + " has no scene");
    EXPECT_EQ(history::board_history_list(app, "a/b").error(), R"(rejected board id: "a/b")");
    EXPECT_TRUE(events("board://saved").size() == 1u);  // snapshots emit nothing
  });
}

TEST_F(BoardHistory, ASnapshotNeverBringsBackARemovedBoard) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    fs::remove_all(dir(id));
    EXPECT_FALSE(history::board_history_save(app, id, "x"));
    EXPECT_FALSE(fs::exists(dir(id)));
  });
}
