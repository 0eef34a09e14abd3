// Names, paths, atomic writes and the metadata file of the board store.
#include <gtest/gtest.h>

#include "board_fixture.hpp"
#include "modules/board/storage.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace storage = korvale::board::storage;

namespace {

class BoardStorage : public BoardFixture {};

}  // namespace

TEST(BoardIdRule, AcceptsOnlyShortAsciiNames) {
  struct Row {
    std::string id;
    bool ok;
  };
  const std::vector<Row> rows = {
      {std::string(64, 'a'), true},
      {"3f2b8c1e-aaaa-4bbb-8ccc-0123456789ab", true},
      {"Board_1-x", true},
      {std::string(65, 'a'), false},
      {"", false},
      {"..", false},
      {".trash", false},
      {"a/b", false},
      {"a.b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {"a\\b", false},
  };
  for (const auto& r : rows) EXPECT_EQ(storage::is_valid_board_id(r.id), r.ok) << r.id;
}

TEST_F(BoardStorage, PathsFollowTheRulesInOrder) {
  run_app([&](const fw::AppHandle& app) {
    const auto root = content_root() / "boards";
    EXPECT_EQ(*storage::board_dir(app, "b1"), root / "b1");
    EXPECT_EQ(*storage::scene_path(app, "b1"), root / "b1" / "board.json");
    EXPECT_EQ(*storage::index_path(app, "b1"), root / "b1" / "history" / "index.json");
    EXPECT_EQ(*storage::trashed_board_dir(app, "b1"), root / ".trash" / "b1");
    EXPECT_EQ(*storage::checkpoint_path(app, "b1", "v12"), root / "b1" / "history" / "v12.json");
    EXPECT_EQ(*storage::snapshot_path(app, "b1", "  Before agent  "),
              root / "b1" / "history" / "named-Before agent.json");
    EXPECT_TRUE(storage::snapshot_path(app, "b1", std::string(60, 'x')));

    struct Row {
      const char* what;
      Result<fs::path> got;
      std::string error;
    };
    const std::string length = "give the snapshot a name between 1 and 60 characters";
    std::vector<Row> rows;
    rows.push_back({"slash", storage::board_dir(app, "a/b"), R"(rejected board id: "a/b")"});
    rows.push_back({"quote", storage::board_dir(app, "a\"\n"), R"(rejected board id: "a\"\n")"});
    rows.push_back({"trash", storage::trashed_board_dir(app, ".."), R"(rejected board id: "..")"});
    rows.push_back({"underscore stem", storage::checkpoint_path(app, "b1", "v_1"), R"(rejected checkpoint name: "v_1")"});
    rows.push_back({"stem first", storage::checkpoint_path(app, "a/b", "v.1"), R"(rejected checkpoint name: "v.1")"});
    rows.push_back({"spaces", storage::snapshot_path(app, "b1", "   "), length});
    rows.push_back({"61", storage::snapshot_path(app, "b1", std::string(61, 'x')), length});
    rows.push_back({"dot", storage::snapshot_path(app, "b1", " before.agent "), R"(rejected snapshot name: " before.agent ")"});
    rows.push_back({"name before id", storage::snapshot_path(app, "a/b", "x.y"), R"(rejected snapshot name: "x.y")"});
    rows.push_back({"id after name", storage::snapshot_path(app, "a/b", "ok"), R"(rejected board id: "a/b")"});
    for (auto& r : rows) {
      ASSERT_FALSE(r.got) << r.what;
      EXPECT_EQ(r.got.error(), r.error) << r.what;
    }
  });
}

TEST_F(BoardStorage, AtomicWritesUseAUuidSiblingAndLeaveNothingBehind) {
  const fs::path d = home_.root() / "w";
  fs::create_directories(d);
  const auto meta_tmp = storage::temp_sibling(d / "meta.json").filename().string();
  EXPECT_TRUE(meta_tmp.starts_with("meta.") && meta_tmp.ends_with(".partial")) << meta_tmp;
  EXPECT_EQ(meta_tmp.size(), std::string("meta.").size() + 36 + std::string(".partial").size());
  EXPECT_NE(meta_tmp, storage::temp_sibling(d / "meta.json").filename().string());
  const auto bare = storage::temp_sibling(d / "notes").filename().string();
  EXPECT_TRUE(bare.starts_with("notes.") && bare.ends_with(".partial")) << bare;

  ASSERT_TRUE(storage::write_atomic(d / "meta.json", "one"));
  ASSERT_TRUE(storage::write_atomic(d / "meta.json", "two"));
  EXPECT_EQ(slurp(d / "meta.json"), "two");
  EXPECT_EQ(files(d), std::vector<std::string>{"meta.json"});

  auto missing = storage::write_atomic(d / "nope" / "meta.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("write temp: ")) << missing.error();

  // A folder in the target's place: the rename fails and the folder stays.
  fs::create_directories(d / "taken.json" / "inner");
  auto renamed = storage::write_atomic(d / "taken.json", "x");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().starts_with("rename: ")) << renamed.error();
  EXPECT_TRUE(fs::is_directory(d / "taken.json" / "inner"));
  EXPECT_EQ(files(d), (std::vector<std::string>{"meta.json", "taken.json"}));
}

TEST_F(BoardStorage, MetadataReadsStrictlyAndWritesPretty) {
  run_app([&](const fw::AppHandle& app) {
    fs::create_directories(dir("b1"));
    const std::string base = R"("title":"T","version":2,"element_count":3,"created_at":10,"updated_at":20)";
    struct Row {
      const char* what;
      std::string text;
      std::string error_prefix;  // empty: reads
    };
    const std::vector<Row> rows = {
        {"no origin", "{" + base + "}", ""},
        {"extra key", "{" + base + R"(,"colour":"red","last_origin":"agent"})", ""},
        {"other order", R"({"updated_at":20,"created_at":10,"element_count":3,"version":2,"title":"T"})", ""},
        {"no title", R"({"version":2,"element_count":3,"created_at":10,"updated_at":20})", "decode meta: "},
        {"duplicate", "{" + base + R"(,"version":3})", "decode meta: "},
        {"negative", R"({"title":"T","version":-1,"element_count":3,"created_at":10,"updated_at":20})", "decode meta: "},
        {"fraction", R"({"title":"T","version":1.5,"element_count":3,"created_at":10,"updated_at":20})", "decode meta: "},
        {"count 2^32", R"({"title":"T","version":1,"element_count":4294967296,"created_at":10,"updated_at":20})",
         "decode meta: "},
        {"origin case", "{" + base + R"(,"last_origin":"Agent"})", "decode meta: "},
        {"trailing", "{" + base + "} x", "decode meta: "},
        {"white space after", "{" + base + "}\n\t ", ""},
        {"not UTF-8", "{" + base + R"(,"x":")" + "\xff" + "\"}", "read meta: "},
    };
    for (const auto& r : rows) {
      spit(dir("b1") / "meta.json", r.text);
      auto m = storage::read_meta(app, "b1");
      if (r.error_prefix.empty()) {
        ASSERT_TRUE(m) << r.what << ": " << m.error();
        EXPECT_EQ(m->title, "T");
        EXPECT_EQ(m->element_count, 3u);
      } else {
        ASSERT_FALSE(m) << r.what;
        EXPECT_TRUE(m.error().starts_with(r.error_prefix)) << r.what << ": " << m.error();
      }
    }
    spit(dir("b1") / "meta.json", "{" + base + "}");
    EXPECT_EQ(storage::read_meta(app, "b1")->last_origin, board::SaveOrigin::Local);

    // An unknown key is dropped at the next write.
    spit(dir("b1") / "meta.json", "{" + base + R"(,"colour":"red"})");
    ASSERT_TRUE(storage::write_meta(app, "b1", *storage::read_meta(app, "b1")));
    EXPECT_EQ(slurp(dir("b1") / "meta.json").find("colour"), std::string::npos);

    fs::remove(dir("b1") / "meta.json");
    auto missing = storage::read_meta(app, "b1");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("read meta: ")) << missing.error();

    board::BoardMeta m;
    m.title = "Plan \"Q3\" \xe2\x80\x93 \xc3\xa9";
    m.version = 7;
    m.element_count = 3;
    m.created_at = 1700000000;
    m.updated_at = 1700000123;
    m.last_origin = board::SaveOrigin::Agent;
    ASSERT_TRUE(storage::write_meta(app, "b1", m));
    EXPECT_EQ(slurp(dir("b1") / "meta.json"), slurp(fs::path(KORVALE_SOURCE_DIR) / "tests/board/golden/meta.json"));
    EXPECT_EQ(files(dir("b1")), std::vector<std::string>{"meta.json"});
  });
}

TEST(BoardEviction, ChoosesTheOldestUnprotectedCheckpoints) {
  auto stems = [](int n) {
    std::vector<std::string> s;
    for (int i = 1; i <= n; ++i) s.push_back("v" + std::to_string(i));
    return s;
  };
  const std::uint64_t mib = 1024 * 1024;
  struct Row {
    const char* what;
    int count;
    std::vector<std::uint64_t> sizes;  // empty: all 100 bytes
    std::vector<std::string> protect;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"five, huge", 5, std::vector<std::uint64_t>(5, 200 * mib), {}, {}},
      {"six small", 6, {}, {}, {}},
      {"thirty small", 30, {}, {}, {}},
      {"thirty-one small", 31, {}, {}, {"v1"}},
      {"thirty-three small", 33, {}, {}, {"v1", "v2", "v3"}},
      {"protected oldest", 31, {}, {"v1"}, {"v2"}},
      {"over the size", 8, {100 * mib, 20 * mib, 20 * mib, 1, 1, 1, 1, 1}, {}, {"v1"}},
      {"size down to five", 8, std::vector<std::uint64_t>(8, 100 * mib), {}, {"v1", "v2", "v3"}},
      {"boundaries stay", 8, std::vector<std::uint64_t>(8, 100 * mib), {"v1", "v2", "v3"}, {"v4", "v5", "v6"}},
  };
  for (const auto& r : rows) {
    auto s = stems(r.count);
    auto sizes = r.sizes.empty() ? std::vector<std::uint64_t>(s.size(), 100) : r.sizes;
    EXPECT_EQ(storage::evictable(s, sizes, r.protect), r.expected) << r.what;
  }
  // Sizes that overflow 64 bits saturate instead of wrapping to small.
  std::vector<std::uint64_t> huge(7, UINT64_MAX / 2);
  EXPECT_EQ(storage::evictable(stems(7), huge, {}).size(), 2u);
}

TEST(BoardHistoryNames, CheckpointNumbersAndTheIndex) {
  EXPECT_EQ(storage::checkpoint_number("v12"), 12u);
  EXPECT_EQ(storage::checkpoint_number("v+7"), 7u);
  EXPECT_EQ(storage::checkpoint_number("v_1"), 0u);
  EXPECT_EQ(storage::checkpoint_number("notes"), 0u);
  EXPECT_EQ(storage::checkpoint_number("v99999999999999999999"), 0u);
  EXPECT_TRUE(storage::is_numbered_checkpoint("v0"));
  EXPECT_FALSE(storage::is_numbered_checkpoint("v+7"));
  EXPECT_FALSE(storage::is_numbered_checkpoint("v"));
  EXPECT_EQ(storage::sort_checkpoints({"v10", "named-x", "v9", "notes", "v_1"}),
            (std::vector<std::string>{"notes", "v_1", "v9", "v10"}));

  board::HistoryIndex index;
  index.entries["v2"] = {5, 1, board::SaveOrigin::Agent, false, 9};
  index.entries["named-a"] = {4, 0, board::SaveOrigin::Local, false, 0};
  index.entries["v10"] = {6, 2, board::SaveOrigin::Local, true, 12};
  const std::string text = index.to_compact();
  EXPECT_EQ(text,
            R"({"entries":{"named-a":{"at":4,"element_count":0,"origin":"local","boundary":false,"bytes":0},)"
            R"("v10":{"at":6,"element_count":2,"origin":"local","boundary":true,"bytes":12},)"
            R"("v2":{"at":5,"element_count":1,"origin":"agent","boundary":false,"bytes":9}}})");
  auto back = board::HistoryIndex::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries.at("v2").bytes, 9u);
  auto sparse = board::HistoryIndex::parse(R"({"entries":{"v1":{"at":1,"element_count":0}},"x":1})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->entries.at("v1").origin, board::SaveOrigin::Local);
  EXPECT_FALSE(board::HistoryIndex::parse(R"({"entries":{"v1":{"element_count":0}}})"));
  EXPECT_FALSE(board::HistoryIndex::parse(R"({"other":{}})"));
}
