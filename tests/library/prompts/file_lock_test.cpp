// The per-file writer lock: one writer at a time per file, across waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/runtime.hpp"
#include "modules/library/prompts/file_lock.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;
namespace file_lock = prompts::file_lock;
using namespace std::chrono_literals;

namespace {

// Runs `writers` tasks on `rt`, each taking the lock of its file and, while
// holding it, handing a wait to the blocking pool; answers the largest number
// of writers seen inside at once per file group.
struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  void enter() {
    int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --inside; }
};

void write_under_lock(fw::Runtime& rt, const fs::path& file, Overlap& o) {
  auto guard = file_lock::acquire(file);
  o.enter();
  // The "await": the holder waits for work on another pool while holding.
  rt.spawn_blocking([] { std::this_thread::sleep_for(30ms); }).join();
  o.leave();
}

TEST(PromptFileLock, WritersOfOnePathRunOneAfterTheOther) {
  testsupport::TempHome home;
  fw::Runtime rt;
  Overlap o;
  const fs::path file = home.root() / "p" / "tasks.json";
  fs::create_directories(file.parent_path());
  std::vector<fw::JoinHandle<std::monostate>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(rt.spawn([&] { write_under_lock(rt, file, o); }));
  for (auto& t : tasks) t.join();
  EXPECT_EQ(o.most.load(), 1);
  EXPECT_EQ(file_lock::busy_count(), 0u);
}

TEST(PromptFileLock, WritersOfDifferentPathsOverlap) {
  testsupport::TempHome home;
  fw::Runtime rt;
  Overlap o;
  std::atomic<int> arrived{0};
  std::vector<fw::JoinHandle<std::monostate>> tasks;
  for (int i = 0; i < 3; ++i) {
    const fs::path file = home.root() / ("f" + std::to_string(i));
    tasks.push_back(rt.spawn([&, file] {
      auto guard = file_lock::acquire(file);
      o.enter();
      ++arrived;
      // Hold until every writer is inside: only possible if they overlap.
      (void)testsupport::eventually([&] { return arrived.load() == 3; });
      o.leave();
    }));
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(o.most.load(), 3);
}

TEST(PromptFileLock, TwoSpellingsOfOneFileShareALock) {
  testsupport::TempHome home;
  const fs::path real = home.root() / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, home.root() / "alias");
  EXPECT_EQ(file_lock::key_of(home.root() / "alias" / "draft.md"), file_lock::key_of(real / "x" / ".." / "draft.md"));

  auto first = file_lock::acquire(real / "draft.md");
  std::atomic<bool> got{false};
  std::thread other([&] {
    auto g = file_lock::acquire(home.root() / "alias" / "draft.md");
    got = true;
  });
  // The other spelling waits on the same lock.
  EXPECT_TRUE(testsupport::eventually([&] { return file_lock::waiting(real / "draft.md") == 1; }));
  EXPECT_FALSE(got.load());
  // Released from a thread other than the one that will take it next.
  first.release();
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(file_lock::busy_count(), 0u);
}

}  // namespace
