// Creating, listing, loading and renaming boards.
#include <gtest/gtest.h>

#include "board_fixture.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/storage.hpp"
#include "util/uuid.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace crud = korvale::board::crud;
namespace storage = korvale::board::storage;

namespace {
class BoardCrud : public BoardFixture {};

const std::string kEmptyScene =
    R"({"appState":{"viewBackgroundColor":"#ffffff"},"elements":[],"files":{},)"
    R"("source":"https://korvale.app","type":"excalidraw","version":2})";
}  // namespace

TEST_F(BoardCrud, CreateWritesTheEmptySceneAndMetadata) {
  run_app([&](const fw::AppHandle& app) {
    auto s = crud::create_board(app, std::nullopt, clock.fn());
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(util::is_uuid_v4(s->id));
    EXPECT_EQ(s->to_json(), (Json{{"id", s->id},
                                  {"title", "Untitled board"},
                                  {"version", 1},
                                  {"element_count", 0},
                                  {"created_at", 1700000000},
                                  {"updated_at", 1700000000},
                                  {"preview_path", nullptr}}));
    EXPECT_EQ(slurp(dir(s->id) / "board.json"), kEmptyScene);
    EXPECT_EQ(slurp(dir(s->id) / "meta.json"),
              "{\n  \"title\": \"Untitled board\",\n  \"version\": 1,\n  \"element_count\": 0,\n"
              "  \"created_at\": 1700000000,\n  \"updated_at\": 1700000000,\n  \"last_origin\": \"local\"\n}");
    EXPECT_EQ(files(dir(s->id)), (std::vector<std::string>{"board.json", "meta.json"}));
    auto changed = named("board://changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].payload, Json(s->id));
  });
}

TEST_F(BoardCrud, TitlesAreTrimmedAndLimited) {
  run_app([&](const fw::AppHandle& app) {
    struct Row {
      const char* what;
      std::string title;
      std::string expect;  // the stored title, or the error
      bool ok;
    };
    std::string two_byte;
    for (int i = 0; i < 200; ++i) two_byte += "\xc3\xa9";
    const std::vector<Row> rows = {
        {"padded", "  Plan  ", "Plan", true},
        {"unicode spaces", "\xe3\x80\x80Plan\xc2\xa0", "Plan", true},
        {"empty", "", "a board needs a name", false},
        {"spaces", "   ", "a board needs a name", false},
        {"200", std::string(200, 'x'), std::string(200, 'x'), true},
        {"201", std::string(201, 'x'), "that name is 201 characters; the limit is 200", false},
        {"200 two-byte", two_byte, two_byte, true},
    };
    for (const auto& r : rows) {
      clear_events();
      auto s = crud::create_board(app, r.title, clock.fn());
      if (r.ok) {
        ASSERT_TRUE(s) << r.what << ": " << s.error();
        EXPECT_EQ(s->title, r.expect) << r.what;
      } else {
        ASSERT_FALSE(s) << r.what;
        EXPECT_EQ(s.error(), r.expect) << r.what;
        EXPECT_TRUE(named("board://changed").empty()) << r.what;
      }
    }
    // The refused titles left no folder behind: only the four made boards.
    EXPECT_EQ(files(boards()).size(), 4u);
  });
}

TEST_F(BoardCrud, ListingSkipsWhatIsNoBoardAndKeepsAStableOrder) {
  run_app([&](const fw::AppHandle& app) {
    EXPECT_EQ(crud::list_boards(app)->size(), 0u);  // no boards folder yet
    const std::string a = create(app, "A");
    const std::string b = create(app, "B");  // same updated_at as A
    clock.advance(5);
    const std::string c = create(app, "C");
    fs::create_directories(boards() / ".trash" / "x");
    fs::create_directories(boards() / "not.an.id");
    spit(boards() / "not.an.id" / "meta.json", slurp(dir(a) / "meta.json"));
    fs::create_directories(boards() / "no-meta");
    spit(boards() / "loose-file", "x");
    fs::create_directories(boards() / "broken");
    spit(boards() / "broken" / "meta.json", "{");
    fs::remove(dir(b) / "board.json");  // listed all the same
    spit(dir(c) / "preview.png", "png");

    auto rows = crud::list_boards(app);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].id, c);
    EXPECT_EQ((*rows)[0].preview_path, (dir(c) / "preview.png").string());
    // A and B tie: they keep the order the folder yielded them in.
    std::vector<std::string> tied = {(*rows)[1].id, (*rows)[2].id};
    std::vector<std::string> folder_order;
    for (auto& e : fs::directory_iterator(boards()))
      if (e.path().filename() == a || e.path().filename() == b) folder_order.push_back(e.path().filename());
    EXPECT_EQ(tied, folder_order);
    EXPECT_FALSE((*rows)[1].preview_path);

    auto json = crud::board_list(app);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)[0]["preview_path"], Json((dir(c) / "preview.png").string()));
  });
}

TEST_F(BoardCrud, LoadReadsTheSceneText) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    EXPECT_EQ(*crud::load_board(app, id), kEmptyScene);
    fs::remove(dir(id) / "board.json");
    auto none = crud::load_board(app, id);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "board " + id + " has no scene");
    auto bad = crud::load_board(app, "a/b");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), R"(rejected board id: "a/b")");
    spit(dir(id) / "board.json", "\xff");
    auto binary = crud::load_board(app, id);
    ASSERT_FALSE(binary);
    EXPECT_TRUE(binary.error().starts_with("read scene: ")) << binary.error();
  });
}

TEST_F(BoardCrud, RenameKeepsTheCountersAndMovesTheTime) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app, "Old");
    save(app, id, scene_with(2), 2);
    clock.advance(30);
    clear_events();
    ASSERT_TRUE(crud::rename_board(app, id, "  New  ", clock.fn()));
    auto m = storage::read_meta(app, id);
    EXPECT_EQ(m->title, "New");
    EXPECT_EQ(m->version, 2u);
    EXPECT_EQ(m->element_count, 2u);
    EXPECT_EQ(m->created_at, 1700000000u);
    EXPECT_EQ(m->updated_at, 1700000030u);
    EXPECT_EQ(named("board://changed").size(), 1u);

    const std::string before = slurp(dir(id) / "meta.json");
    clear_events();
    auto refused = crud::rename_board(app, id, " ", clock.fn());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a board needs a name");
    EXPECT_EQ(slurp(dir(id) / "meta.json"), before);
    EXPECT_TRUE(named("board://changed").empty());

    fs::remove(dir(id) / "meta.json");
    auto missing = crud::rename_board(app, id, "X", clock.fn());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("read meta: ")) << missing.error();
    EXPECT_FALSE(fs::exists(dir(id) / "meta.json"));
  });
}
