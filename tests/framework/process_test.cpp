#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "framework/process.hpp"
#include "platform/opener.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "util/children.hpp"

using namespace korvale;
using namespace std::chrono_literals;
namespace proc = fw::process;

TEST(Process, CapturesOutputAndExitStatus) {
  auto r = proc::run({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout_text, "out");
  EXPECT_EQ(r->stderr_text, "err");
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->status_text(), "exit status: 3");
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
  auto r = proc::run({"printf", "%s", "$(echo hi); rm -rf /nonexistent"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdout_text, "$(echo hi); rm -rf /nonexistent");
}

TEST(Process, SignalStatusStdinAndLossyOutput) {
  auto sig = proc::run({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->status_text(), "signal: 9");

  proc::Options o;
  o.stdin_text = "fed through stdin";
  auto cat = proc::run({"cat"}, o);
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(cat->stdout_text, "fed through stdin");

  auto bytes = proc::run({"printf", "a\\377b"});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->stdout_text, "a\xEF\xBF\xBD" "b");
}

TEST(Process, ATimeLimitEndsAHungChild) {
  proc::Options o;
  o.timeout = 200ms;
  auto r = proc::run({"sleep", "30"}, o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "sleep: timed out after 200 ms");
}

TEST(Process, AMissingProgramIsAnError) {
  auto r = proc::run({"/nonexistent/tool", "x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "/nonexistent/tool: No such file or directory");
  EXPECT_TRUE(proc::spawn_detached({"true"}).has_value());
}

TEST(Process, ADetachedProgramRunsOutsideOurChildrenAndAMissingOneIsAnError) {
  testsupport::TempHome home;
  const auto marker = home.root() / "started";
  ASSERT_TRUE(proc::spawn_detached({"touch", marker.string()}));
  // The program is not our child: there is nothing for us to reap.
  EXPECT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(marker); }));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  auto missing = proc::spawn_detached({"/nonexistent/tool"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/nonexistent/tool: No such file or directory");
  EXPECT_FALSE(proc::spawn_detached({"no-such-korvale-tool-on-path"}));
}

TEST(Process, LossyUtf8KeepsValidTextAndReplacesTheRest) {
  EXPECT_EQ(proc::lossy_utf8("ok \xE2\x80\x94"), "ok \xE2\x80\x94");
  EXPECT_EQ(proc::lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(proc::lossy_utf8("\xE2\x80"), "\xEF\xBF\xBD");              // truncated
}

// A script another part of the program is still writing: the child sees none
// of our open descriptors, and the start waits for the writer to let go.
TEST(Process, ChildrenHoldNoStrayDescriptorsAndBusyScriptsAreRetried) {
  char tmpl[] = "/tmp/korvale-proc-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string script = std::string(tmpl) + "/script";
  int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0700);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 0);
  const std::string text = "#!/bin/sh\nls /proc/self/fd\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));

  auto listed = proc::run({"ls", "/proc/self/fd"});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // 0, 1, 2 and the directory ls itself opened.
  EXPECT_EQ(listed->stdout_text, "0\n1\n2\n3\n");

  std::thread closer([fd] {
    std::this_thread::sleep_for(100ms);
    ::close(fd);
  });
  auto r = proc::run({script});
  closer.join();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->success()) << r->stderr_text;
  std::filesystem::remove_all(tmpl);
}

namespace {

// Waits until `file` holds a process id; 0 after 10 s.
pid_t pid_in(const std::filesystem::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Ended: no such process, or only its zombie (left for whoever reaps orphans).
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// The scenario of the test below, in its own process.
[[noreturn]] void end_all_scenario() {
  testsupport::TempHome home;
  const auto tool_pid = home.root() / "tool.pid";
  const auto opener_pid = home.root() / "opener.pid";
  const auto opener = home.root() / "opener.sh";
  std::ofstream(opener) << "#!/bin/sh\necho $$ > " << opener_pid.string() << "\nsleep 60\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  platform::opener::set_opener(opener.string());

  std::optional<Result<proc::Output>> tool;
  std::optional<std::expected<void, platform::opener::OpenError>> opened;
  std::thread a([&] {
    // A grandchild in the tool's group ("sleep"), as a script's would be.
    tool = proc::run({"sh", "-c", "sleep 60 & echo $! > " + tool_pid.string() + "; wait"});
  });
  std::thread b([&] { opened = platform::opener::open_url("https://example.invalid/"); });
  const pid_t grandchild = pid_in(tool_pid), opener_sh = pid_in(opener_pid);
  if (!grandchild || !opener_sh) std::_Exit(2);
  while (util::children::count() < 2) std::this_thread::sleep_for(1ms);

  const auto began = std::chrono::steady_clock::now();
  util::children::end_all(150ms);
  a.join();
  b.join();
  const auto took = std::chrono::steady_clock::now() - began;
  std::fprintf(stderr, "took=%lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  if (took > 1s) std::_Exit(3);
  if (!tool || !*tool || (*tool)->signal != SIGTERM) std::_Exit(4);
  if (!opened || *opened || opened->error().detail != "signal: 15") std::_Exit(5);
  if (!gone(grandchild) || !gone(opener_sh) || util::children::count() != 0) std::_Exit(6);
  // A child started afterwards is ended at once.
  auto late = proc::run({"sleep", "60"});
  if (!late || late->signal != SIGKILL) std::_Exit(7);
  std::_Exit(0);
}

}  // namespace

// The exit ends every child a caller still waits on, with what it started,
// and each waiter answers the failed run its caller already handles. Run in
// a child process: once the exit's end has begun, every later child is
// killed at its start.
TEST(ProcessExit, EndAllEndsWaitedChildrenAndTheirGroupsAndTheWaitersAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_all_scenario(), ::testing::ExitedWithCode(0), "took=");
}
