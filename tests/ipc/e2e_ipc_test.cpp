// The real program in a temporary HOME, driven through `korvale-ipc`.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport.hpp"
#include "ipc/running_app.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using korvale::testsupport::Proc;
using korvale::testsupport::read_until;
using korvale::testsupport::spawn;
using korvale::testsupport::wait_exit;

namespace {

struct IpcRun {
  int code;
  std::string out;
};
IpcRun ipc(const std::vector<std::string>& args) {
  Proc p = spawn(std::string(KORVALE_BIN_DIR) + "/korvale-ipc", args);
  std::string out = read_until(p.out, "");
  ::close(p.out);
  ::close(p.err);
  return {wait_exit(p.pid), out};
}

}  // namespace

TEST(IpcEndToEnd, ClientReachesTheDispatcherAndHearsCoreEvents) {
  korvale::testsupport::TempHome home;
  Proc core = spawn(std::string(KORVALE_BIN_DIR) + "/korvale", {});
  std::string err = read_until(core.err, "ready");
  ASSERT_NE(err.find("ready"), std::string::npos) << err;

  fs::path sock = home.root() / "run" / "korvale" / "ipc.sock";
  struct stat st{};
  for (int i = 0; i < 200 && ::lstat(sock.c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(sock.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  IpcRun unknown = ipc({"invoke", "x"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "\"Command x not found\"\n");
  IpcRun version = ipc({"invoke", "plugin:app|version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "\"0.3.0\"\n");
  IpcRun refused = ipc({"invoke", "plugin:window|show", "{}", "--window", "region-picker-2"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "\"Command plugin:window|show not allowed by ACL\"\n");

  Proc listener = spawn(std::string(KORVALE_BIN_DIR) + "/korvale-ipc", {"listen", "demo://hello"});
  ASSERT_NE(read_until(listener.err, "listening").find("listening"), std::string::npos);
  IpcRun emit = ipc({"invoke", "plugin:event|emit", R"({"event":"demo://hello","payload":{"n":7}})"});
  EXPECT_EQ(emit.code, 0);
  EXPECT_EQ(emit.out, "null\n");
  std::string heard = read_until(listener.out, "\n");
  EXPECT_EQ(heard, "{\"event\":\"demo://hello\",\"payload\":{\"n\":7},\"target\":null}\n");
  ::kill(listener.pid, SIGTERM);
  wait_exit(listener.pid);
  ::close(listener.out);
  ::close(listener.err);

  // The exit input ends the program.
  IpcRun exit_run = ipc({"platform", "exit", R"({"code":0})"});
  EXPECT_EQ(exit_run.code, 0);
  EXPECT_EQ(wait_exit(core.pid), 0);
  ::close(core.out);
  ::close(core.err);
}

TEST(IpcEndToEnd, ClientWithoutACoreFailsCleanly) {
  korvale::testsupport::TempHome home;
  IpcRun r = ipc({"invoke", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
}

// The client against an in-process core: reply and error forms, bytes, platform inputs.
TEST(IpcClient, PrintsRepliesErrorsAndEvents) {
  korvale::testsupport::TempHome home;
  korvale::testsupport::RunningApp app;
  auto server = korvale::fw::transport::start(app.app());
  ASSERT_TRUE(server.has_value()) << server.error();

  IpcRun echo = ipc({"invoke", "echo_args", R"({"b":[1,"x"]})", "--window", "tray-popover"});
  EXPECT_EQ(echo.code, 0);
  EXPECT_EQ(echo.out, "{\"b\":[1,\"x\"]}\n");
  IpcRun bad_json = ipc({"invoke", "echo_args", "{nope"});
  EXPECT_EQ(bad_json.code, 2);
  IpcRun usage = ipc({"frobnicate"});
  EXPECT_EQ(usage.code, 2);
  IpcRun unknown_input = ipc({"platform", "no-such-input"});
  EXPECT_EQ(unknown_input.code, 1);
  EXPECT_EQ(unknown_input.out, "\"platform input no-such-input is not supported\"\n");

  Proc listener = spawn(std::string(KORVALE_BIN_DIR) + "/korvale-ipc", {"listen"});
  ASSERT_NE(read_until(listener.err, "listening").find("listening"), std::string::npos);
  app.app().emit_to("main", "demo://to-main", 5);
  EXPECT_EQ(read_until(listener.out, "\n"), "{\"event\":\"demo://to-main\",\"payload\":5,\"target\":\"main\"}\n");
  ::kill(listener.pid, SIGTERM);
  wait_exit(listener.pid);
  ::close(listener.out);
  ::close(listener.err);
  (*server)->stop();
}
