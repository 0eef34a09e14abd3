// Export names, exports into the content root and Downloads, and previews.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "board_fixture.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/storage.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace crud = korvale::board::crud;
namespace storage = korvale::board::storage;

namespace {

class BoardExports : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    ::setenv("XDG_DOWNLOAD_DIR", downloads().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_DOWNLOAD_DIR");
    BoardFixture::TearDown();
  }
  fs::path downloads() const { return home_.root() / "dl"; }
  fs::path exports() const { return content_root() / "board-exports"; }
};

const std::string kOnly = "give a file name only \xe2\x80\x94 exports are written into your Korvale folder";

}  // namespace

TEST(BoardExportNames, StemRules) {
  struct Row {
    std::string name, ext, expect;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"  Sprint plan  ", "png", "Sprint plan", true},
      {"diagram.png", "png", "diagram", true},
      {"my_board-2", "excalidraw", "my_board-2", true},
      {".png", "png", "", true},
      {"diagram.PNG", "png",
       R"("diagram.PNG" ends in .PNG, but this writes .png. Pass "diagram", or use the tool that writes .PNG.)", false},
      {"notes.png", "excalidraw",
       R"("notes.png" ends in .png, but this writes .excalidraw. Pass "notes", or use the tool that writes .png.)",
       false},
      {"plan 2.1 final", "png", R"(rejected file name: "plan 2.1 final")", false},
      {"a.", "png", R"(rejected file name: "a.")", false},
      {"\xc3\xa9", "png", "rejected file name: \"\xc3\xa9\"", false},
      {"  a!\t", "png", R"(rejected file name: "  a!\t")", false},
      {"/", "png", kOnly, false},
      {"..", "png", kOnly, false},
      {"a..b", "png", kOnly, false},
      {"a\\b", "png", kOnly, false},
      {"", "png", "a file name is required", false},
      {"  ", "png", "a file name is required", false},
      {"plan", "png/../../x", R"(rejected file extension: "png/../../x")", false},
      {"plan", "", R"(rejected file extension: "")", false},
      {"plan", "p.ng", R"(rejected file extension: "p.ng")", false},
      {"plan", std::string(17, 'x'), "rejected file extension: \"" + std::string(17, 'x') + "\"", false},
  };
  for (const auto& r : rows) {
    auto got = storage::safe_export_stem(r.name, r.ext);
    if (r.ok) {
      ASSERT_TRUE(got) << r.name << ": " << got.error();
      EXPECT_EQ(*got, r.expect) << r.name;
    } else {
      ASSERT_FALSE(got) << r.name;
      EXPECT_EQ(got.error(), r.expect) << r.name;
    }
  }
}

TEST_F(BoardExports, ExportsGoIntoTheContentRootDecodedStrictly) {
  run_app([&](const fw::AppHandle& app) {
    struct Row {
      const char* what;
      std::string data;
      std::string expect;  // decoded bytes, or empty for an error
    };
    const std::vector<Row> rows = {
        {"plain", "aGk=", "hi"},
        {"empty", "", ""},
        {"bad character", "aG$=", ""},
        {"no padding", "aGk", ""},
        {"non-canonical bits", "aGl=", ""},
        {"white space", "aGk=\n", ""},
        {"URL-safe", "-_8=", ""},
        {"data URL", "data:image/png;base64,aGk=", ""},
    };
    for (const auto& r : rows) {
      auto got = crud::board_export_write(app, "  Sprint plan  ", "png", r.data);
      const bool should_fail = r.expect.empty() && !r.data.empty();
      if (should_fail) {
        ASSERT_FALSE(got) << r.what;
        EXPECT_TRUE(got.error().starts_with("decode export: ")) << r.what << ": " << got.error();
      } else {
        ASSERT_TRUE(got) << r.what << ": " << got.error();
        EXPECT_EQ(*got, (exports() / "Sprint plan.png").string());
        EXPECT_EQ(slurp(exports() / "Sprint plan.png"), r.expect) << r.what;
      }
    }
    EXPECT_EQ(files(exports()), std::vector<std::string>{"Sprint plan.png"});
  });
}

TEST_F(BoardExports, ABadPayloadStillLeavesTheFolderMade) {
  run_app([&](const fw::AppHandle& app) {
    auto got = crud::board_export_write(app, "x", "png", "%%%%");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("decode export: "));
    EXPECT_TRUE(fs::is_directory(exports()));
    EXPECT_TRUE(files(exports()).empty());
    EXPECT_EQ(crud::board_export_write(app, "a/b", "png", "").error(), kOnly);
  });
}

TEST_F(BoardExports, DownloadsAreNumberedWhenTheNameIsTaken) {
  run_app([&](const fw::AppHandle& app) {
    // No Downloads folder: it is not made, and the write fails.
    auto missing = crud::board_export_download(app, "plan", "png", "aGk=");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("write temp: ")) << missing.error();
    EXPECT_FALSE(fs::exists(downloads()));

    fs::create_directories(downloads());
    EXPECT_EQ(*crud::board_export_download(app, "plan", "png", "aGk="), (downloads() / "plan.png").string());
    EXPECT_EQ(*crud::board_export_download(app, "plan.png", "png", "aGk="), (downloads() / "plan (1).png").string());
    EXPECT_EQ(*crud::board_export_download(app, " plan ", "png", "aGk="), (downloads() / "plan (2).png").string());
    EXPECT_EQ(slurp(downloads() / "plan (2).png"), "hi");
    for (int n = 3; n <= 999; ++n) spit(downloads() / ("plan (" + std::to_string(n) + ").png"), "");
    auto full = crud::board_export_download(app, "plan", "png", "aGk=");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "there are already too many files with that name in Downloads");
    EXPECT_EQ(files(downloads()).size(), 1000u);
    auto bad = crud::board_export_download(app, "other", "png", "aGk");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("decode export: "));
    EXPECT_FALSE(fs::exists(downloads() / "other.png"));
  });
}

TEST_F(BoardExports, PreviewsAreWrittenRemovedAndListed) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    clear_events();
    ASSERT_TRUE(crud::board_preview_write(app, id, std::nullopt));  // nothing to remove
    ASSERT_EQ(named("board://changed").size(), 1u);
    EXPECT_EQ(named("board://changed")[0].payload, Json(id));

    ASSERT_TRUE(crud::board_preview_write(app, id, "iVBORw=="));
    EXPECT_EQ(slurp(dir(id) / "preview.png"), std::string("\x89PNG", 4));
    EXPECT_EQ(crud::list_boards(app)->at(0).preview_path, (dir(id) / "preview.png").string());
    ASSERT_TRUE(crud::board_preview_write(app, id, std::nullopt));
    EXPECT_FALSE(crud::list_boards(app)->at(0).preview_path);
    EXPECT_EQ(files(dir(id)), (std::vector<std::string>{"board.json", "meta.json"}));

    clear_events();
    auto bad = crud::board_preview_write(app, id, "iVBORw=");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("decode preview: ")) << bad.error();
    auto no_board = crud::board_preview_write(app, "no-such-board", "iVBORw==");
    ASSERT_FALSE(no_board);
    EXPECT_TRUE(no_board.error().starts_with("write temp: ")) << no_board.error();
    EXPECT_FALSE(fs::exists(dir("no-such-board")));
    EXPECT_EQ(crud::board_preview_write(app, "a/b", std::nullopt).error(), R"(rejected board id: "a/b")");
    EXPECT_TRUE(named("board://changed").empty());
  });
}
