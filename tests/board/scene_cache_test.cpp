// Saves keep the stored scene's bytes and parse in memory, to spare parsing
// the same bytes again. They must leave exactly the files that saves keeping
// nothing leave, whatever else writes the board in between.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "board_fixture.hpp"
#include "modules/board/crud.hpp"
#include "modules/board/history.hpp"
#include "modules/board/scene.hpp"
#include "modules/board/scene_cache.hpp"
#include "modules/board/storage.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace crud = korvale::board::crud;
namespace storage = korvale::board::storage;
using korvale::board::SaveOrigin;
using korvale::board::scene_cache::SceneCache;

namespace {

constexpr auto L = SaveOrigin::Local;
constexpr auto A = SaveOrigin::Agent;

class BoardSceneCache : public BoardFixture {
 public:
  // For the steps of the table below.
  using BoardFixture::boards;
  using BoardFixture::clock;
  using BoardFixture::dir;

 protected:
  // A cold app keeps nothing in memory: every save reads the stored scene.
  void configure(fw::Builder& b) override {
    if (cold_) b.manage<SceneCache>([] { return std::make_shared<SceneCache>(0); });
  }

  // Every file of the board folder (history included) with its bytes.
  std::map<std::string, std::string> tree(const std::string& id) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir(id)))
      if (e.is_regular_file()) out[fs::relative(e.path(), dir(id)).string()] = slurp(e.path());
    return out;
  }

  bool cold_ = false;
};

using Op = std::function<std::string(BoardSceneCache&, const fw::AppHandle&, const std::string&)>;

// Replaces board.json as another program would: a new file renamed over it.
void replace_outside(const fs::path& target, const std::string& bytes) {
  const fs::path tmp = target.string() + ".other";
  spit(tmp, bytes);
  fs::rename(tmp, target);
}

// Rewrites board.json in place; its modification time moves on as a later
// write's would.
void rewrite_in_place(const fs::path& target, const std::string& bytes) {
  spit(target, bytes);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 5;
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
}

// Rewrites board.json in place with bytes of the same length and sets its
// access and modification times back: only its change time tells.
void rewrite_in_place_same_times(const fs::path& target, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size());
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  const timespec times[2] = {before.st_atim, before.st_mtim};
  const bool timed = ::futimens(fd, times) == 0;
  ::close(fd);
  ASSERT_TRUE(written && timed);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace

TEST_F(BoardSceneCache, SavesInterleavedWithOtherWritersMatchSavesThatReadTheSceneBack) {
  auto save = [](std::string scene, std::uint32_t count, SaveOrigin origin, std::uint64_t wait = 0) -> Op {
    return [=](BoardSceneCache& t, const fw::AppHandle& app, const std::string& id) {
      t.clock.advance(wait);
      auto v = crud::save_board(app, id, scene, count, origin, t.clock.fn());
      return v ? std::to_string(*v) : "error: " + v.error();
    };
  };
  auto outside = [](std::string scene) -> Op {
    return [=](BoardSceneCache& t, const fw::AppHandle&, const std::string& id) {
      replace_outside(t.dir(id) / "board.json", scene);
      return std::string("replaced");
    };
  };
  auto in_place = [](std::string scene) -> Op {
    return [=](BoardSceneCache& t, const fw::AppHandle&, const std::string& id) {
      rewrite_in_place(t.dir(id) / "board.json", scene);
      return std::string("rewritten");
    };
  };
  auto in_place_same_times = [](std::string scene) -> Op {
    return [=](BoardSceneCache& t, const fw::AppHandle&, const std::string& id) {
      rewrite_in_place_same_times(t.dir(id) / "board.json", scene);
      return std::string("rewritten");
    };
  };
  const Op remove_scene = [](BoardSceneCache& t, const fw::AppHandle&, const std::string& id) {
    fs::remove(t.dir(id) / "board.json");
    return std::string("removed");
  };
  const Op rename = [](BoardSceneCache& t, const fw::AppHandle& app, const std::string& id) {
    auto r = crud::rename_board(app, id, "Renamed", t.clock.fn());
    return r ? std::string("renamed") : r.error();
  };
  const Op snapshot = [](BoardSceneCache&, const fw::AppHandle& app, const std::string& id) {
    auto r = board::history::board_history_save(app, id, "kept");
    return r ? std::string("snapshot") : r.error();
  };
  const Op trash_and_back = [](BoardSceneCache& t, const fw::AppHandle& app, const std::string& id) {
    auto d = crud::delete_board(app, id, t.clock.fn());
    auto r = crud::restore_trashed(app, id);
    return d && r ? std::string("restored") : "error";
  };
  const Op trash_replace_back = [](BoardSceneCache& t, const fw::AppHandle& app, const std::string& id) {
    // Changed while in the trash, then brought back.
    auto d = crud::delete_board(app, id, t.clock.fn());
    replace_outside(t.boards() / ".trash" / id / "board.json", scene_with(3, "t"));
    auto r = crud::restore_trashed(app, id);
    return d && r ? std::string("restored") : "error";
  };
  const Op not_utf8 = [](BoardSceneCache& t, const fw::AppHandle&, const std::string& id) {
    replace_outside(t.dir(id) / "board.json", "{\"elements\":[\"\xff\"]}");
    return std::string("broken");
  };

  const std::string two = scene_with(2), two_b = scene_with(2, "b");
  // The elements of two_b with other members around them.
  const std::string same_as_two_b =
      R"({"z":1,"elements":[{"x":0,"id":"b0","type":"rectangle"},{"id":"b1","type":"rectangle","x":1}]})";
  const std::string deleted = R"({"elements":[{"id":"a"},{"id":"d","isDeleted":true}],"z":1})";
  struct Row {
    const char* what;
    std::vector<Op> ops;
  };
  const std::vector<Row> rows = {
      {"saves in a burst and an unchanged save",
       {save(two, 2, L), save(two_b, 2, L, 1), save(same_as_two_b, 2, L, 1),
        save(two, 2, A, 1)}},
      {"replaced outside with the same elements as the next save",
       {save(two, 2, L), outside(two_b), save(two_b, 2, L, 20), save(two, 2, L, 20)}},
      {"replaced outside, then saved with the elements the cache holds",
       {save(two, 2, L), outside(two_b), save(two, 2, A, 20)}},
      {"rewritten in place with the same length",
       {save(two, 2, L), in_place(two_b), save(two_b, 2, L, 20), save(two, 2, L, 1)}},
      {"rewritten in place with the same length and times, then saved with the kept elements",
       {save(two, 2, L), in_place_same_times(two_b), save(two, 2, L, 20), save(two_b, 2, L, 1)}},
      {"rewritten in place, other length", {save(two, 2, L), in_place(scene_with(5)), save(two, 2, L, 20)}},
      {"scene removed, then saved", {save(two, 2, L), remove_scene, save(two_b, 2, L, 20), save(two, 2, A, 1)}},
      {"scene no longer UTF-8", {save(two, 2, L), not_utf8, save(two, 2, L, 20), save(two_b, 2, L, 20)}},
      {"renamed and snapshot between saves",
       {save(two, 2, L), rename, snapshot, save(two_b, 2, L, 3), rename, save(two, 2, A, 3)}},
      {"trashed and restored", {save(two, 2, L), trash_and_back, save(two, 2, L, 20), save(two_b, 2, L, 20)}},
      {"changed in the trash, restored", {save(two, 2, L), trash_replace_back, save(two, 2, L, 20)}},
      {"compacted scenes", {save(deleted, 1, L), save(deleted, 1, L, 20), save(two, 2, A, 1), save(deleted, 1, L, 1)}},
      {"a stored text that is not UTF-8", {save("{\"elements\":[\"\xff\"]}", 1, L), save(two, 2, L, 20)}},
      {"a stored text that is not JSON", {save("not json", 0, L), save("not json", 0, L, 20), save(two, 2, A, 1)}},
      {"emptied soon after", {save(two, 2, L), save(scene_with(0), 0, L, 1), save(two, 2, L, 1)}},
  };

  for (const auto& row : rows) {
    std::vector<std::string> replies[2];
    std::map<std::string, std::string> trees[2];
    std::size_t kept[2] = {0, 0};
    for (int cold = 0; cold < 2; ++cold) {
      cold_ = cold == 1;
      clock.now = 1'700'000'000;
      run_app([&](const fw::AppHandle& app) {
        const std::string id = create(app);
        for (const auto& op : row.ops) replies[cold].push_back(op(*this, app, id));
        trees[cold] = tree(id);
        kept[cold] = board::scene_cache::of(app).size();
      });
    }
    EXPECT_EQ(replies[0], replies[1]) << row.what;
    EXPECT_EQ(trees[0], trees[1]) << row.what;
    EXPECT_EQ(kept[0], 1u) << row.what;  // the warm run did keep the scene
    EXPECT_EQ(kept[1], 0u) << row.what;
  }
}

TEST_F(BoardSceneCache, ACheckpointNeverSharesItsFileWithTheScene) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    save(app, id, scene_with(1, "a"), 1);
    clock.advance(20);
    save(app, id, scene_with(1, "b"), 1);
    // A second name for the scene, made outside: the next checkpoint must be
    // a copy, or a later in-place edit through that name would change it.
    fs::create_hard_link(dir(id) / "board.json", content_root() / "elsewhere.json");
    clock.advance(20);
    save(app, id, scene_with(1, "c"), 1);
    spit(content_root() / "elsewhere.json", scene_with(4, "z"));

    EXPECT_EQ(slurp(hist(id) / "v2.json"), scene_with(1, "a"));
    EXPECT_EQ(slurp(hist(id) / "v3.json"), scene_with(1, "b"));
    EXPECT_EQ(slurp(dir(id) / "board.json"), scene_with(1, "c"));
    for (const char* name : {"v1.json", "v2.json", "v3.json"}) {
      struct stat st {};
      ASSERT_EQ(::stat((hist(id) / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_nlink, 1u) << name;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir(id) / "board.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    // Nothing temporary is left beside the files.
    EXPECT_EQ(files(dir(id)), (std::vector<std::string>{"board.json", "history", "meta.json"}));
    EXPECT_EQ(files(hist(id)), (std::vector<std::string>{"index.json", "v1.json", "v2.json", "v3.json"}));
  });
}

TEST_F(BoardSceneCache, AStoredFileHoldsOnlyTheVeryBytes) {
  const std::string big(200'000, 'x');  // read in several pieces
  std::string big_late = big;
  big_late[150'000] = 'y';
  struct Row {
    const char* what;
    std::string file, expected;
    bool holds;
  };
  const std::vector<Row> rows = {
      {"equal", "{\"elements\":[]}", "{\"elements\":[]}", true},
      {"both empty", "", "", true},
      {"file shorter", "{\"elements\":[", "{\"elements\":[]}", false},
      {"file longer with the same start", "{\"elements\":[]} ", "{\"elements\":[]}", false},
      {"same length, last byte differs", "{\"elements\":[]}", "{\"elements\":[}}", false},
      {"large, equal", big, big, true},
      {"large, differs in a later piece", big_late, big, false},
      {"large, one byte more", big + "x", big, false},
  };
  run_app([&](const fw::AppHandle& app) {
    const fs::path file = dir(create(app)) / "board.json";
    for (const auto& row : rows) {
      spit(file, row.file);
      auto prev = storage::PreviousScene::open(file);
      ASSERT_TRUE(prev) << row.what;
      EXPECT_EQ(prev->holds(row.expected), row.holds) << row.what;
      // After a full read the answer is the same.
      ASSERT_NE(prev->text(), nullptr) << row.what;
      EXPECT_EQ(prev->holds(row.expected), row.holds) << row.what;
    }
  });
}

TEST(BoardSceneCacheLimits, KeepsTheMostRecentBoardsWithinItsBounds) {
  // An entry's size counts its text and its parse.
  auto kept = [](std::string text, bool parse) {
    auto k = std::make_shared<board::scene_cache::Kept>();
    if (parse) k->parsed = board::scene::parse(text);
    k->text = std::move(text);
    return k;
  };
  // A JSON array of `n` bytes.
  auto zeros = [](std::size_t n) {
    std::string s = "[";
    while (s.size() + 3 < n) s += "0,";
    return s + "0]";
  };
  SceneCache cache;
  for (int i = 0; i < 6; ++i) cache.keep("b" + std::to_string(i), kept("text " + std::to_string(i), false));
  EXPECT_EQ(cache.size(), SceneCache::MAX_BOARDS);
  EXPECT_EQ(cache.find("b0"), nullptr);  // the oldest went
  ASSERT_NE(cache.find("b5"), nullptr);
  EXPECT_EQ(cache.find("b5")->text, "text 5");

  // Too large to keep at all: a text above the bound, or one within it whose
  // parse takes it above.
  cache.keep("huge", kept(std::string(SceneCache::MAX_BYTES + 1, ' '), false));
  EXPECT_EQ(cache.find("huge"), nullptr);
  auto parsed = kept(zeros(7 << 20), true);
  ASSERT_TRUE(parsed->parsed.ok());
  ASSERT_LT(parsed->text.size(), SceneCache::MAX_BYTES);
  cache.keep("parsed", parsed);
  EXPECT_EQ(cache.find("parsed"), nullptr);
  EXPECT_EQ(cache.size(), SceneCache::MAX_BOARDS);

  // Large ones push out the rest, the least recently used first.
  cache.keep("big1", kept(zeros(4 << 20), true));
  EXPECT_EQ(cache.size(), SceneCache::MAX_BOARDS);
  cache.keep("big2", kept(zeros(4 << 20), true));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find("big2"), nullptr);
  cache.forget("big2");
  EXPECT_EQ(cache.size(), 0u);
}

// Saves one after another refill the memory of the parse the cache let go,
// and what they store and keep is what fresh parses give.
TEST_F(BoardSceneCache, SavesRefillTheParseTheyReplaced) {
  run_app([&](const fw::AppHandle& app) {
    const std::string id = create(app);
    auto& recycler = board::scene_cache::of(app).recycler();
    // The first save parses the new board's empty scene and its own; from the
    // second on, each parse refills the one let go by the save before (an
    // unchanged scene gives its parse straight back).
    const char* tags[] = {"a", "b", "c", "c", "c"};
    for (std::uint64_t i = 0; i < std::size(tags); ++i) {
      clock.advance(20);
      save(app, id, scene_with(3, tags[i]), 3);
      EXPECT_EQ(recycler.refills(), i) << "save " << i + 1;
    }
    auto k = board::scene_cache::of(app).find(id);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(board::scene::same_elements(k->parsed, board::scene::parse(scene_with(3, "c"))));
    EXPECT_EQ(k->live, 3u);
    EXPECT_EQ(slurp(dir(id) / "board.json"), scene_with(3, "c"));
    EXPECT_EQ(slurp(hist(id) / "v3.json"), scene_with(3, "b"));
  });
}

TEST(BoardSceneRecycler, ReusedMemoryParsesAsFreshMemoryDoes) {
  namespace scene = board::scene;
  scene::Recycler r;
  struct Row {
    const char* what;
    std::string text;
  };
  const std::string many = [] {
    std::string s = R"({"elements":[)";
    for (int i = 0; i < 2000; ++i) s += (i ? "," : "") + std::string(R"({"id":"e)") + std::to_string(i) +
                                        R"(","isDeleted":)" + (i % 3 ? "false" : "true") + "}";
    return s + "]}";
  }();
  const std::vector<Row> rows = {
      {"a large scene", many},
      {"a small scene in the large one's room", R"({"elements":[{"id":"x","isDeleted":false}]})"},
      {"not JSON", R"({"elements":[)"},
      {"after a failure", R"({"elements":[{"id":"y"},{"id":"z","isDeleted":true}]})"},
      {"nested too deeply", std::string(scene::MAX_DEPTH + 1, '[') + std::string(scene::MAX_DEPTH + 1, ']')},
      {"the large one again", many},
  };
  std::uint64_t refills = 0;
  for (const auto& row : rows) {
    scene::Parsed fresh = scene::parse(row.text);
    scene::Parsed reused = r.parse(row.text);
    ASSERT_EQ(reused.ok(), fresh.ok()) << row.what;
    EXPECT_EQ(scene::count_live_elements(reused), scene::count_live_elements(fresh)) << row.what;
    EXPECT_EQ(scene::compacted(row.text, reused), scene::compacted(row.text, fresh)) << row.what;
    if (reused.ok()) {
      EXPECT_TRUE(scene::same_elements(reused, fresh)) << row.what;
    }
    // Every parse but the first refills the form given back before it.
    EXPECT_EQ(r.refills(), refills) << row.what;
    refills += 1;
    r.give_back(std::move(reused));
  }

  // Parses at once on several threads: each gets a form of its own.
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        scene::Parsed p = r.parse(many);
        if (scene::count_live_elements(p) == 1333u) ++right;
        r.give_back(std::move(p));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 80);
}
