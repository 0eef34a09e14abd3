// Waiting for a child process: woken by its end, bounded by the limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/spawn.hpp"

namespace korvale::util {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t start(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

TEST(WaitExit, WakesWhenTheChildEndsAndLeavesARunningOneAlone) {
  // An ending child is reaped long before the limit, with its status.
  const auto t0 = Clock::now();
  auto ended = wait_exit(start({"sh", "-c", "sleep 0.05; exit 3"}), 60s);
  EXPECT_LT(Clock::now() - t0, 30s);
  ASSERT_TRUE(ended.ended);
  EXPECT_TRUE(WIFEXITED(ended.status));
  EXPECT_EQ(WEXITSTATUS(ended.status), 3);

  // A child still running after the limit is neither killed nor reaped.
  const pid_t sleeper = start({"sleep", "30"});
  auto running = wait_exit(sleeper, 20ms);
  EXPECT_FALSE(running.ended);
  EXPECT_EQ(running.error, 0);
  ASSERT_EQ(::kill(sleeper, SIGKILL), 0);
  auto killed = wait_exit(sleeper, 60s);
  ASSERT_TRUE(killed.ended);
  EXPECT_TRUE(WIFSIGNALED(killed.status));
  EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);

  // Already reaped: an error, at once.
  auto gone = wait_exit(sleeper, 60s);
  EXPECT_FALSE(gone.ended);
  EXPECT_EQ(gone.error, ECHILD);
}

}  // namespace
}  // namespace korvale::util
