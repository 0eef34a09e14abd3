// The folder lock: writers of a folder side by side, a remover alone.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>

#include "modules/library/prompts/folder_lock.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
namespace fs = std::filesystem;
namespace folder_lock = prompts::folder_lock;

namespace {

// Spins (the other thread must reach its wait) until `pred`, or fails.
bool soon(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return pred();
}

}  // namespace

TEST(PromptFolderLock, ARemoverWaitsForTheWritersInsideAndWritersWaitForIt) {
  testsupport::TempHome home;
  const fs::path folder = home.root() / "prompts" / "p";
  std::atomic<int> stage{0};

  // Two writers at once.
  auto first = folder_lock::for_writing(folder);
  auto second = folder_lock::for_writing(folder);
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    stage = 1;
    auto alone = folder_lock::for_removing(folder);
    removed = true;
    stage = 2;
    // Held until a later writer is seen waiting.
    while (stage.load() != 3) std::this_thread::yield();
  });
  ASSERT_TRUE(soon([&] { return stage.load() == 1; }));
  std::atomic<bool> later_in{false};
  std::thread later([&] {
    // Asks while the remover is inside: waits until it is done.
    while (stage.load() < 2) std::this_thread::yield();
    auto g = folder_lock::for_writing(folder);
    later_in = true;
    EXPECT_TRUE(removed.load());
  });
  first->release();
  EXPECT_FALSE(removed.load());
  second->release();
  ASSERT_TRUE(soon([&] { return stage.load() == 2; }));
  EXPECT_FALSE(later_in.load());
  EXPECT_EQ(folder_lock::busy_count(), 1u);
  stage = 3;
  remover.join();
  later.join();
  EXPECT_TRUE(later_in.load());
  EXPECT_EQ(folder_lock::busy_count(), 0u);
}

// A writer that let go tells by the count of removers whether the folder may
// have gone meanwhile; a prompt's folder that is gone is refused, not held.
TEST(PromptFolderLock, RemovalsAreCountedAndAGonePromptIsNotHeld) {
  testsupport::TempHome home;
  const fs::path folder = home.root() / "prompts" / "p";
  fs::create_directories(folder);
  const auto before = folder_lock::removals(folder);
  {
    auto held = folder_lock::for_writing_prompt(folder);
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(held->held());
  }
  EXPECT_EQ(folder_lock::removals(folder), before);
  {
    auto alone = folder_lock::for_removing(home.root() / "prompts" / ".." / "prompts" / "p");  // spelt otherwise
    fs::remove_all(folder);
  }
  EXPECT_EQ(folder_lock::removals(folder), before + 1);
  EXPECT_EQ(folder_lock::removals(home.root() / "prompts" / "q"), 0u);
  auto refused = folder_lock::for_writing_prompt(folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "prompt p not found");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(folder_lock::busy_count(), 0u);
}

// Waits end when the stop is requested: a remover waiting for a writer and a
// writer waiting for a remover each answer "the application is stopping",
// hold nothing, and leave the lock as it was for those still inside.
TEST(PromptFolderLock, WaitersEndWhenTheStopIsRequested) {
  testsupport::TempHome home;
  const fs::path writers_folder = home.root() / "prompts" / "w";
  const fs::path removers_folder = home.root() / "prompts" / "r";
  auto writer = folder_lock::for_writing(writers_folder);
  auto remover = folder_lock::for_removing(removers_folder);
  ASSERT_TRUE(writer && remover);

  std::stop_source stop;
  std::optional<Result<folder_lock::Guard>> removal, write;
  std::thread waiting_remover([&] { removal.emplace(folder_lock::for_removing(writers_folder, stop.get_token())); });
  std::thread waiting_writer([&] { write.emplace(folder_lock::for_writing(removers_folder, stop.get_token())); });
  const bool both_waiting =
      soon([&] { return folder_lock::waiting(writers_folder) == 1 && folder_lock::waiting(removers_folder) == 1; });
  stop.request_stop();
  waiting_remover.join();
  waiting_writer.join();
  ASSERT_TRUE(both_waiting);
  for (auto* r : {&removal, &write}) {
    ASSERT_TRUE(r->has_value());
    ASSERT_FALSE(**r);
    EXPECT_EQ((**r).error(), "the application is stopping");
  }

  // The remover that gave up no longer keeps new writers out.
  auto beside = folder_lock::for_writing(writers_folder, stop.get_token());
  EXPECT_TRUE(beside && beside->held());
  beside->release();
  writer->release();
  remover->release();
  EXPECT_EQ(folder_lock::busy_count(), 0u);
  // With nobody inside, a stopped token does not refuse.
  EXPECT_TRUE(folder_lock::for_removing(writers_folder, stop.get_token()));
}
