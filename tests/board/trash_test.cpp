// Deleting to the trash, listing, restoring, purging and the expiry sweep.
#include <gtest/gtest.h>

#include <unistd.h>

#include "board_fixture.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/history.hpp"
#include "modules/board/storage.hpp"
#include "util/uuid.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace crud = korvale::board::crud;
namespace history = korvale::board::history;

namespace {

class BoardTrash : public BoardFixture {
 protected:
  fs::path trash() const { return boards() / ".trash"; }
  std::vector<std::string> trash_ids(const fw::AppHandle& app) {
    auto rows = crud::list_trash(app);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    std::vector<std::string> ids;
    if (rows)
      for (auto& r : *rows) ids.push_back(r.id);
    return ids;
  }
  Result<void> del(const fw::AppHandle& app, const std::string& id) { return crud::delete_board(app, id, clock.fn()); }
};

}  // namespace

TEST_F(BoardTrash, DeleteMovesTheWholeFolderAndRestoreBringsItBack) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app, "Plan");
    save(app, id, scene_with(2), 2);
    ASSERT_TRUE(history::board_history_save(app, id, "snap"));
    spit(dir(id) / "preview.png", "png");
    clear_events();
    clock.advance(60);
    ASSERT_TRUE(del(app, id));
    EXPECT_FALSE(fs::exists(dir(id)));
    EXPECT_EQ(files(trash() / id),
              (std::vector<std::string>{"board.json", "deleted-at.json", "history", "meta.json", "preview.png"}));
    EXPECT_EQ(files(trash() / id / "history"),
              (std::vector<std::string>{"index.json", "named-snap.json", "v1.json"}));
    EXPECT_EQ(slurp(trash() / id / "deleted-at.json"), R"({"deleted_at":1700000060})");
    ASSERT_EQ(named("board://changed").size(), 1u);
    EXPECT_EQ(named("board://changed")[0].payload, Json(id));
    EXPECT_TRUE(crud::list_boards(app)->empty());

    auto listed = history::board_trash_list(app);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, Json::array({Json{{"id", id}, {"title", "Plan"}, {"element_count", 2}, {"deleted_at", 1700000060}}}));

    clear_events();
    ASSERT_TRUE(crud::restore_trashed(app, id));
    EXPECT_EQ(files(dir(id)), (std::vector<std::string>{"board.json", "history", "meta.json", "preview.png"}));
    EXPECT_EQ(crud::list_boards(app)->size(), 1u);
    EXPECT_EQ(named("board://changed").size(), 1u);
    EXPECT_EQ(*crud::load_board(app, id), scene_with(2));

    auto gone = crud::restore_trashed(app, id);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "that board is no longer in the trash");
    EXPECT_TRUE(crud::purge_trashed(app, id));  // nothing to purge
    EXPECT_EQ(crud::delete_board(app, "a/b").error(), R"(rejected board id: "a/b")");
    EXPECT_EQ(crud::restore_trashed(app, "..").error(), R"(rejected board id: "..")");
    EXPECT_EQ(crud::purge_trashed(app, "").error(), R"(rejected board id: "")");
  });
}

TEST_F(BoardTrash, DeletingAgainReplacesTheOlderCopyAndRestoreNeverOverwrites) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app, "First");
    ASSERT_TRUE(del(app, id));
    // A live board of the same id appears again (as a restore would make it).
    fs::create_directories(dir(id));
    spit(dir(id) / "meta.json", slurp(trash() / id / "meta.json"));
    spit(dir(id) / "board.json", "second");
    auto refused = crud::restore_trashed(app, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a board with that id is already here");
    EXPECT_EQ(slurp(dir(id) / "board.json"), "second");
    EXPECT_TRUE(fs::exists(trash() / id / "board.json"));

    ASSERT_TRUE(del(app, id));
    EXPECT_EQ(slurp(trash() / id / "board.json"), "second");
    EXPECT_EQ(files(trash()), std::vector<std::string>{id});  // the set-aside copy is gone

    // Deleting what is not there succeeds and still announces it.
    clear_events();
    const std::string ghost = util::uuid_v4();
    EXPECT_TRUE(del(app, ghost));
    EXPECT_EQ(named("board://changed").size(), 1u);
    EXPECT_FALSE(fs::exists(trash() / ghost));
  });
}

TEST_F(BoardTrash, TheSweepPurgesOnlyWhatIsOlderThanThirtyDays) {
  run_app([&](const fw::AppHandle& app) {
    const std::uint64_t now = 1'800'000'000;
    struct Row {
      const char* what;
      std::optional<std::string> stamp;  // none: no stamp file
      bool survives;
      std::uint64_t listed;
    };
    const std::vector<Row> rows = {
        {"exactly 30 days", R"({"deleted_at":1797408000})", true, 1797408000},
        {"a second more", R"({"deleted_at":1797407999})", false, 0},
        {"in the future", R"({"deleted_at":1800000100})", true, 1800000100},
        {"no stamp", std::nullopt, true, 0},
        {"negative", R"({"deleted_at":-5})", true, 0},
        {"fraction", R"({"deleted_at":1.5})", true, 0},
        {"text", R"({"deleted_at":"1"})", true, 0},
        {"not JSON", "{", true, 0},
    };
    std::vector<std::string> ids;
    for (const auto& r : rows) {
      const std::string id = create(app, r.what);
      ASSERT_TRUE(del(app, id));
      if (r.stamp) spit(trash() / id / "deleted-at.json", *r.stamp);
      else fs::remove(trash() / id / "deleted-at.json");
      ids.push_back(id);
    }
    // Things in the trash that are no trashed board are never touched.
    spit(trash() / "loose.txt", "x");
    fs::create_directories(trash() / "not.an.id");
    spit(trash() / "not.an.id" / "meta.json", slurp(trash() / ids[0] / "meta.json"));
    fs::create_directories(trash() / "no-meta");

    clock.now = now;
    const std::string trigger = create(app, "trigger");
    ASSERT_TRUE(del(app, trigger));

    auto listed = crud::list_trash(app);
    ASSERT_TRUE(listed);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(fs::exists(trash() / ids[i]), rows[i].survives) << rows[i].what;
      auto it = std::find_if(listed->begin(), listed->end(), [&](auto& t) { return t.id == ids[i]; });
      if (rows[i].survives) {
        ASSERT_NE(it, listed->end()) << rows[i].what;
        EXPECT_EQ(it->deleted_at, rows[i].listed) << rows[i].what;
      }
    }
    EXPECT_TRUE(fs::exists(trash() / "loose.txt"));
    EXPECT_TRUE(fs::exists(trash() / "not.an.id"));
    EXPECT_TRUE(fs::exists(trash() / "no-meta"));
    // Newest deletion first; unreadable stamps (0) last.
    EXPECT_EQ(listed->front().id, ids[2]);
    EXPECT_EQ(listed->at(1).id, trigger);
    EXPECT_EQ(listed->back().deleted_at, 0u);
  });
}

TEST_F(BoardTrash, ABoardWhoseStampCannotBeWrittenSurvivesTheSweep) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    fs::create_directories(dir(id) / "deleted-at.json" / "in-the-way");
    ASSERT_TRUE(del(app, id));  // the stamp fails, the delete does not
    clock.advance(100ull * 24 * 3600);
    ASSERT_TRUE(del(app, create(app)));
    EXPECT_TRUE(fs::exists(trash() / id / "meta.json"));
    auto listed = crud::list_trash(app);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->back().id, id);
    EXPECT_EQ(listed->back().deleted_at, 0u);
    ASSERT_TRUE(crud::purge_trashed(app, id));  // by hand it goes
    EXPECT_FALSE(fs::exists(trash() / id));
  });
}

TEST_F(BoardTrash, AFailedMoveKeepsTheOlderTrashedCopy) {
  // The trash on another volume: the move of a live board into it fails.
  char tmpl[] = "/dev/shm/korvale-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path elsewhere = tmpl;
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app, "Older");
    fs::create_directories(boards());
    fs::create_directory_symlink(elsewhere, trash());
    // An older trashed copy of the same id, already on that volume.
    fs::create_directories(elsewhere / id);
    spit(elsewhere / id / "meta.json", slurp(dir(id) / "meta.json"));
    spit(elsewhere / id / "board.json", "older");
    clear_events();
    auto moved = del(app, id);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with("trash board: ")) << moved.error();
    EXPECT_EQ(slurp(elsewhere / id / "board.json"), "older");
    EXPECT_EQ(files(elsewhere), std::vector<std::string>{id});
    EXPECT_TRUE(fs::exists(dir(id) / "meta.json"));
    EXPECT_TRUE(named("board://changed").empty());
  });
  fs::remove_all(elsewhere);
}

// A board folder that is a link: nothing is ever written or removed through it.
TEST_F(BoardTrash, ALinkedBoardFolderIsNeverWrittenThrough) {
  run_app([&](const fw::AppHandle& app) {
    const fs::path outside = home_.root() / "outside";
    // A board folder that links out moves as the link alone, without a stamp.
    const std::string id = create(app, "Linked");
    fs::create_directories(outside);
    fs::rename(dir(id), outside / id);
    fs::create_directory_symlink(outside / id, dir(id));
    const auto before = files(outside / id);
    ASSERT_TRUE(del(app, id));
    EXPECT_TRUE(fs::is_symlink(trash() / id));
    EXPECT_EQ(files(outside / id), before);
    ASSERT_TRUE(crud::restore_trashed(app, id));
    EXPECT_TRUE(fs::is_symlink(dir(id)));
    EXPECT_EQ(files(outside / id), before);
    ASSERT_TRUE(del(app, id));
    ASSERT_TRUE(crud::purge_trashed(app, id));
    EXPECT_FALSE(fs::exists(fs::symlink_status(trash() / id)));
    EXPECT_EQ(files(outside / id), before);
  });
}
