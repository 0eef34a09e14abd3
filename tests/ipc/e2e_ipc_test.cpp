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
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

struct Proc {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error
};

Proc spawn(const std::string& bin, const std::vector<std::string>& args) {
  int o[2], e[2];
  EXPECT_EQ(::pipe(o), 0);
  EXPECT_EQ(::pipe(e), 0);
  // Built before fork: the child of a threaded process must not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(o[1], 1);
    ::dup2(e[1], 2);
    ::close(o[0]), ::close(o[1]), ::close(e[0]), ::close(e[1]);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(o[1]);
  ::close(e[1]);
  return {pid, o[0], e[0]};
}

// Reads `fd` until `needle` appears, the stream ends or 20 s pass.
std::string read_until(int fd, const std::string& needle) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while ((needle.empty() || out.find(needle) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
