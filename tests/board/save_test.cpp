// Saving boards: checkpoints, coalescing, compaction, eviction and the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "board_fixture.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/locks.hpp"
#include "modules/board/scene.hpp"
#include "modules/board/storage.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace crud = korvale::board::crud;
namespace storage = korvale::board::storage;
using korvale::board::SaveOrigin;

namespace {

class BoardSave : public BoardFixture {
 protected:
  board::HistoryIndex index(const fw::AppHandle& app, const std::string& id) { return storage::read_index(app, id); }
  std::vector<std::string> checkpoints(const fw::AppHandle& app, const std::string& id) {
    auto c = storage::list_checkpoints(app, id);
    EXPECT_TRUE(c);
    return c ? *c : std::vector<std::string>{};
  }
};

constexpr auto L = SaveOrigin::Local;
constexpr auto A = SaveOrigin::Agent;

}  // namespace

TEST_F(BoardSave, TheFirstSaveKeepsTheEmptySceneAsACheckpoint) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    const std::string empty = slurp(dir(id) / "board.json");
    clock.advance(7);
    EXPECT_EQ(save(app, id, scene_with(2), 2), 2u);
    EXPECT_EQ(slurp(hist(id) / "v1.json"), empty);
    EXPECT_EQ(slurp(dir(id) / "board.json"), scene_with(2));
    auto note = index(app, id).entries.at("v1");
    EXPECT_EQ(note.at, 1700000007u);
    EXPECT_EQ(note.element_count, 0u);
    EXPECT_EQ(note.origin, L);
    EXPECT_FALSE(note.boundary);
    EXPECT_EQ(note.bytes, empty.size());
    auto meta = storage::read_meta(app, id);
    EXPECT_EQ(meta->version, 2u);
    EXPECT_EQ(meta->element_count, 2u);
    EXPECT_EQ(meta->updated_at, 1700000007u);
    auto events = this->events("board://");
    ASSERT_EQ(events.size(), 3u);  // created, then saved and changed
    EXPECT_EQ(events[1].name, "board://saved");
    EXPECT_EQ(events[2].name, "board://changed");
    EXPECT_EQ(events[2].payload, Json(id));
    EXPECT_EQ(files(hist(id)), (std::vector<std::string>{"index.json", "v1.json"}));
  });
}

TEST_F(BoardSave, CheckpointsCoalescePerAuthor) {
  struct Step {
    std::uint64_t wait;  // seconds before the save
    SaveOrigin origin;
    int elements;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // checkpoint stems at the end
    std::vector<std::string> boundaries;
  };
  const std::vector<Row> rows = {
      {"local within 10 s", {{0, L, 1}, {9, L, 2}}, {"v1"}, {}},
      {"local after 10 s", {{0, L, 1}, {10, L, 2}}, {"v1", "v2"}, {}},
      {"local then agent", {{0, L, 1}, {2, A, 2}}, {"v1", "v2"}, {"v2"}},
      {"agent after a boundary", {{0, L, 1}, {2, A, 2}, {2, A, 3}}, {"v1", "v2", "v3"}, {"v2"}},
      {"agent 30 s, then 50 s", {{0, A, 1}, {1, A, 2}, {30, A, 3}, {20, A, 4}}, {"v1", "v2", "v4"}, {"v1"}},
      {"emptying", {{0, L, 3}, {1, L, 0}}, {"v1", "v2"}, {}},
  };
  for (const auto& r : rows) {
    clock.now = 1'700'000'000;
    run_app([&](const fw::AppHandle& app) {
      const std::string id = create(app);
      int n = 0;
      for (const auto& s : r.steps) {
        clock.advance(s.wait);
        save(app, id, scene_with(s.elements, "s" + std::to_string(n++)), static_cast<std::uint32_t>(s.elements),
             s.origin);
      }
      EXPECT_EQ(checkpoints(app, id), r.expected) << r.what;
      std::vector<std::string> boundaries;
      for (auto& [stem, note] : index(app, id).entries)
        if (note.boundary) {
          boundaries.push_back(stem);
          EXPECT_EQ(note.origin, L) << r.what;
        }
      EXPECT_EQ(boundaries, r.boundaries) << r.what;
      EXPECT_EQ(storage::read_meta(app, id)->version, 1 + r.steps.size()) << r.what;
    });
  }
}

TEST_F(BoardSave, UnchangedElementsWriteNothing) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    save(app, id, R"({"elements":[{"id":"a","x":1,"y":2}],"appState":{"zoom":1}})", 1);
    const auto before_files = files(hist(id));
    const std::string before_meta = slurp(dir(id) / "meta.json");
    clear_events();
    // Same elements, other member order and other editor state.
    auto v = crud::save_board(app, id, R"({"appState":{"zoom":2},"elements":[{"y":2,"x":1,"id":"a"}]})", 1, L,
                              clock.fn());
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 2u);
    EXPECT_EQ(slurp(dir(id) / "board.json"), R"({"elements":[{"id":"a","x":1,"y":2}],"appState":{"zoom":1}})");
    EXPECT_EQ(slurp(dir(id) / "meta.json"), before_meta);
    EXPECT_EQ(files(hist(id)), before_files);
    EXPECT_TRUE(events("board://").empty());
    // Unparsable text never counts as unchanged.
    EXPECT_FALSE(crud::same_elements("{", "{"));
    EXPECT_FALSE(crud::same_elements(R"({"a":1})", R"({"a":1})"));
    EXPECT_TRUE(crud::same_elements(R"({"elements":[]})", R"({"elements":[] , "b":2})"));
  });
}

TEST_F(BoardSave, DeletedElementsAreCompactedAway) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    const std::string with_deleted =
        R"({"type":"excalidraw","elements":[{"id":"a","isDeleted":false,"x":1},)"
        R"({"x":2,"isDeleted":true,"id":"b"}],"appState":{"zoom":{"value":1},"b":"é"}})";
    save(app, id, with_deleted, 1);
    EXPECT_EQ(slurp(dir(id) / "board.json"),
              R"({"appState":{"b":"é","zoom":{"value":1}},"elements":[{"id":"a","isDeleted":false,"x":1}],)"
              R"("type":"excalidraw"})");
    const std::string string_flag = R"({"elements":[{"id":"c", "isDeleted":"true"}]})";
    save(app, id, string_flag, 1);
    EXPECT_EQ(slurp(dir(id) / "board.json"), string_flag);
    EXPECT_EQ(crud::compact_deleted("not json"), "not json");
    EXPECT_EQ(crud::compact_deleted(R"({"elements":{"isDeleted":true}})"), R"({"elements":{"isDeleted":true}})");
  });
}

TEST_F(BoardSave, EvictionKeepsThirtyAndNeverTouchesStrayFiles) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    for (int i = 0; i < 6; ++i) {
      clock.advance(11);
      save(app, id, scene_with(1, "a" + std::to_string(i)), 1);
    }
    EXPECT_EQ(checkpoints(app, id).size(), 6u);  // nothing evicted at six
    spit(hist(id) / "notes.json", "{}");
    spit(hist(id) / "v3.abc.partial.json", "{}");
    for (int i = 6; i < 31; ++i) {
      clock.advance(11);
      save(app, id, scene_with(1, "a" + std::to_string(i)), 1);
    }
    auto stems = checkpoints(app, id);
    ASSERT_EQ(stems.size(), 31u);  // thirty checkpoints and the stray file
    EXPECT_EQ(stems.front(), "notes");
    EXPECT_EQ(stems[1], "v2");  // v1, the oldest, went
    EXPECT_EQ(stems.back(), "v31");
    EXPECT_TRUE(fs::exists(hist(id) / "notes.json"));
    EXPECT_TRUE(fs::exists(hist(id) / "v3.abc.partial.json"));
    EXPECT_FALSE(index(app, id).entries.contains("v1"));
  });
}

TEST_F(BoardSave, OversizedHistoryShrinksButKeepsBoundariesAndFive) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    board::HistoryIndex idx;
    fs::create_directories(hist(id));
    for (int v = 1; v <= 8; ++v) {
      const std::string stem = "v" + std::to_string(v);
      spit(hist(id) / (stem + ".json"), "{}");
      const bool boundary = v == 2 || v == 3 || v == 5 || v == 6;
      idx.entries[stem] = {1000, 0, L, boundary, 40ull * 1024 * 1024};
    }
    ASSERT_TRUE(storage::write_index(app, id, idx));
    auto meta = storage::read_meta(app, id);
    meta->version = 9;
    ASSERT_TRUE(storage::write_meta(app, id, *meta));
    save(app, id, scene_with(1), 1);
    EXPECT_EQ(checkpoints(app, id), (std::vector<std::string>{"v3", "v5", "v6", "v8", "v9"}));
    EXPECT_EQ(files(hist(id)),
              (std::vector<std::string>{"index.json", "v3.json", "v5.json", "v6.json", "v8.json", "v9.json"}));
    auto after = index(app, id);
    EXPECT_EQ(after.entries.size(), 5u);
    EXPECT_TRUE(after.entries.at("v6").boundary);
  });
}

// A long scene is parsed while the stored one is read and the new one is
// written out beside it; whatever the save then decides, the folder holds only
// its own files and the scene the save stored.
TEST_F(BoardSave, LongScenesLeaveOnlyTheStoredScene) {
  const std::string note = std::string(400000, 'n');  // past the size from which the steps overlap
  auto long_scene = [&](const std::string& elements) {
    return R"({"type":"excalidraw","elements":)" + elements + R"(,"appState":{"note":")" + note + R"("}})";
  };
  const std::string first = long_scene(R"([{"id":"a","x":1}])");
  const std::string moved = long_scene(R"([{"id":"a","x":2}])");
  const std::string moved_again = R"({"elements":[{"x":2,"id":"a"}],"appState":{"note":")" + note + R"(","zoom":2}})";
  const std::string with_deleted = long_scene(R"([{"id":"a","x":3},{"id":"b","isDeleted":true}])");
  const std::string compacted =
      R"({"appState":{"note":")" + note + R"("},"elements":[{"id":"a","x":3}],"type":"excalidraw"})";
  struct Case {
    const char* what;
    const std::string* scene;
    std::uint64_t version;
    const std::string* stored;
  };
  const Case cases[] = {
      {"stored as sent", &moved, 3, &moved},
      {"unchanged elements", &moved_again, 3, &moved},
      {"deleted elements compacted", &with_deleted, 4, &compacted},
      {"stored as sent after a compaction", &moved, 5, &moved},
  };
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    ASSERT_EQ(save(app, id, first, 1), 2u);
    const auto own_files = files(dir(id));
    for (const auto& c : cases) {
      clock.advance(1);
      auto v = crud::save_board(app, id, *c.scene, 1, L, clock.fn());
      ASSERT_TRUE(v) << c.what << ": " << v.error();
      EXPECT_EQ(*v, c.version) << c.what;
      EXPECT_EQ(slurp(dir(id) / "board.json"), *c.stored) << c.what;
      EXPECT_EQ(files(dir(id)), own_files) << c.what;
    }
    // A board without its metadata is refused and keeps nothing written.
    fs::remove(dir(id) / "meta.json");
    auto missing = crud::save_board(app, id, first, 1, L, clock.fn());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "board " + id + " not found");
    EXPECT_EQ(slurp(dir(id) / "board.json"), moved);
    const auto left = files(dir(id));
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& f) { return f.ends_with(".partial"); }));
  });
}

TEST_F(BoardSave, RefusalsWriteNothing) {
  run_app([&](const fw::AppHandle& app) {
    const std::size_t locks_before = board::locks::SAVE_LOCKS().size();
    auto bad = crud::save_board(app, "a/b", "{}", 0, L, clock.fn());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), R"(rejected board id: "a/b")");
    EXPECT_EQ(board::locks::SAVE_LOCKS().size(), locks_before);  // no lock entry for a refused id

    const std::string id = create(app);
    fs::remove(dir(id) / "meta.json");
    auto missing = crud::save_board(app, id, scene_with(1), 1, L, clock.fn());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "board " + id + " not found");
    EXPECT_FALSE(fs::exists(hist(id)));

    // Without a scene file there is no checkpoint, but the save goes on.
    const std::string other = create(app);
    fs::remove(dir(other) / "board.json");
    EXPECT_EQ(save(app, other, scene_with(1), 1), 2u);
    EXPECT_FALSE(fs::exists(hist(other)));

    // The command's absent origin counts as local.
    clock.advance(100);
    ASSERT_TRUE(crud::board_save(app, other, scene_with(2), 2, std::nullopt));
    EXPECT_EQ(storage::read_meta(app, other)->last_origin, L);
  });
}

TEST_F(BoardSave, ParallelSavesGetConsecutiveVersions) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> versions(20);
    for (int i = 0; i < 20; ++i)
      threads.emplace_back([&, i] {
        auto v = crud::save_board(app, id, scene_with(1, "p" + std::to_string(i)), 1, i % 2 ? A : L, clock.fn());
        versions[i] = v ? *v : 0;
      });
    for (auto& t : threads) t.join();
    std::sort(versions.begin(), versions.end());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(versions[i], static_cast<std::uint64_t>(i + 2));
    EXPECT_EQ(storage::read_meta(app, id)->version, 21u);
  });
}

TEST_F(BoardSave, ARacingRenameNeverLowersTheVersion) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    std::thread renamer([&] {
      for (int i = 0; i < 40; ++i) ASSERT_TRUE(crud::rename_board(app, id, "T" + std::to_string(i), clock.fn()));
    });
    for (int i = 0; i < 40; ++i) save(app, id, scene_with(1, "r" + std::to_string(i)), 1);
    renamer.join();
    auto meta = storage::read_meta(app, id);
    EXPECT_EQ(meta->version, 41u);
    EXPECT_EQ(meta->title, "T39");
  });
}

TEST_F(BoardSave, ACheckpointOfTheTrueVersionIsNeverOverwritten) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    const std::string a = scene_with(1, "a"), b = scene_with(1, "b"), c = scene_with(1, "c");
    save(app, id, a, 1);  // version 2
    clock.advance(20);
    save(app, id, b, 1);  // v2 = a, version 3
    ASSERT_EQ(slurp(hist(id) / "v2.json"), a);
    // As if writing the metadata had failed: the scene is b, the version 2.
    auto meta = storage::read_meta(app, id);
    meta->version = 2;
    ASSERT_TRUE(storage::write_meta(app, id, *meta));
    clock.advance(20);
    EXPECT_EQ(save(app, id, c, 1), 3u);
    EXPECT_EQ(slurp(hist(id) / "v2.json"), a);  // still the scene of version 2
    EXPECT_EQ(slurp(dir(id) / "board.json"), c);
  });
}

TEST(BoardScene, EqualityCountAndCompaction) {
  struct Same {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Same> same = {
      {R"({"elements":[{"a":1,"b":[1,{"c":2,"d":3}]}]})", R"({"elements":[{"b":[1,{"d":3,"c":2}],"a":1}]})", true},
      {R"({"elements":[1,2]})", R"({"elements":[2,1]})", false},
      {R"({"elements":[{"a":1}]})", R"({"elements":[{"a":1,"b":null}]})", false},
      {R"({"elements":[1]})", R"({"elements":[1.0]})", false},
      {R"({"elements":[{"a":1,"a":2}]})", R"({"elements":[{"a":2}]})", true},
      // The same keys in the same order, one repeated: only the last value counts.
      {R"({"elements":[{"a":1,"b":0,"a":2}]})", R"({"elements":[{"a":3,"b":0,"a":2}]})", true},
      {R"({"elements":[{"a":1,"b":0,"a":2}]})", R"({"elements":[{"a":1,"b":0,"a":3}]})", false},
      {R"({"elements":[{"a":1,"b":0}]})", R"({"elements":[{"a":1,"b":1}]})", false},
      {R"({"elements":"x"})", R"({"elements":"x"})", true},
      {R"({"elements":[]} x)", R"({"elements":[]})", false},
      {"[1]", "[1]", false},
  };
  for (const auto& r : same) EXPECT_EQ(board::crud::same_elements(r.a, r.b), r.same) << r.a << " | " << r.b;

  struct Count {
    const char* scene;
    std::optional<std::uint32_t> live;
  };
  const std::vector<Count> counts = {
      {R"({"elements":[{"isDeleted":true},{"isDeleted":false},{"isDeleted":"true"},{},3]})", 4},
      {R"({"elements":{}})", std::nullopt},
      {R"({"elements":[)", std::nullopt},
      {R"({"other":[]})", std::nullopt},
      {R"({"elements":[{"isDeleted":false},{"isDeleted":true,"isDeleted":false}]})", 2},
      {R"({"elements":[{"isDeleted":false,"isDeleted":true},{}]})", 1},
  };
  for (const auto& r : counts) {
    auto parsed = board::scene::parse(r.scene);
    EXPECT_EQ(board::scene::count_live_elements(parsed), r.live) << r.scene;
    // The one pass a save makes agrees with both.
    auto facts = board::scene::element_facts(parsed);
    EXPECT_EQ(facts.live, r.live) << r.scene;
    EXPECT_EQ(facts.any_deleted, board::scene::compacted(r.scene, parsed).has_value()) << r.scene;
  }

  // Re-encoding keeps every value and escapes as JSON requires, in the
  // forms the JSON library writes; the last of a repeated key counts.
  struct Encoded {
    const char* what;
    std::string in, out;
  };
  const std::vector<Encoded> encoded = {
      {"values of every kind",
       R"({"n":1.0,"f":1e20,"m":-5,"big":18446744073709551615,"a":"q\"\\\n\u0001é/","elements":[)"
       R"({"z":[true,null],"isDeleted":false,"k":{"y":1,"x":2}},{"isDeleted":true}]})",
       R"({"a":"q\"\\\n\u0001é/","big":18446744073709551615,"elements":[{"isDeleted":false,"k":{"x":2,"y":1},)"
       R"("z":[true,null]}],"f":1e+20,"m":-5,"n":1.0})"},
      {"numbers as the library prints them",
       R"({"elements":[{"isDeleted":true}],"a":[-0,-0.0,0e5,1E2,1.5e-7,5e-324,1e-400,-9223372036854775808,0.1,)"
       R"(100000000000000000000.0,1e15,1e16,1e-5,123.4500]})",
       R"({"a":[0,-0.0,0.0,100.0,1.5e-07,5e-324,0.0,-9223372036854775808,0.1,1e+20,1e+15,1e+16,1e-05,123.45],)"
       R"("elements":[]})"},
      {"escapes as the library writes them",
       R"({"elements":[{"isDeleted":true}],"s":"\/\b\f\r\t\u001F\u007f\u00E9\ud83d\ude00\u0000"})",
       "{\"elements\":[],\"s\":\"/\\b\\f\\r\\t\\u001f\x7f\u00e9\U0001F600\\u0000\"}"},
      {"keys in byte order, the last of each kept",
       R"({"élan":1,"b":1,"B":2,"ab":3,"a\u0062":4,"":5,"elements":[{"isDeleted":true}],"b":6})",
       R"({"":5,"B":2,"ab":4,"b":6,"elements":[],"élan":1})"},
      {"the last of repeated \"elements\" members, white space gone",
       "{\"elements\":[{\"isDeleted\":true}],\n \"elements\": [ {\"id\":\"b\"} , {\"isDeleted\":true,\"id\":\"q\"} ] }",
       R"({"elements":[{"id":"b"}]})"},
      {"a repeated flag", R"({"elements":[{"isDeleted":false,"isDeleted":true},{"isDeleted":true,"isDeleted":false}]})",
       R"({"elements":[{"isDeleted":false}]})"},
      {"an escaped flag", R"({"elements":[{"isD\u0065leted":true},{"id":"k"}]})", R"({"elements":[{"id":"k"}]})"},
  };
  for (const auto& c : encoded) {
    EXPECT_EQ(board::crud::compact_deleted(c.in), c.out) << c.what;
    EXPECT_EQ(board::crud::compact_deleted(c.out), c.out) << c.what;  // nothing left to remove
  }
  // Integers past 64 bits and a leading byte order mark are not parsed: the
  // text is kept as received.
  for (const std::string unparsed : {R"({"elements":[{"isDeleted":true}],"n":18446744073709551616})",
                                     "\xEF\xBB\xBF{\"elements\":[{\"isDeleted\":true}]}"})
    EXPECT_EQ(board::crud::compact_deleted(unparsed), unparsed);
  // Deeply nested text is no scene: kept as received.
  const std::string deep = R"({"elements":[{"isDeleted":true}],"x":)" + std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_EQ(board::crud::compact_deleted(deep), deep);
}
