// The real program's start-up, single instance, signals and limits, from outside.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path sock_path(const TempHome& home) { return home.root() / "run" / "korvale" / "ipc.sock"; }

// The exit status if the process has ended (it is reaped), else -1.
int exited(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool alive(pid_t pid) { return exited(pid) == -1; }

// One call on a fresh connection; the reply or null.
Json call(const std::string& command, const Json& args = Json::object()) {
  auto c = SocketClient::connect();
  if (!c) return nullptr;
  c->send(Json{{"id", 1}, {"command", command}, {"args", args}});
  return c->next_matching("id", 1).value_or(nullptr);
}

void close_proc(Proc& p) {
  if (p.out >= 0) ::close(p.out);
  if (p.err >= 0) ::close(p.err);
  p.out = p.err = -1;
}

// Writes `value` to a control file; false when it cannot.
bool write_file(const fs::path& p, const std::string& value) {
  std::ofstream out(p);
  out << value;
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

TEST(Program, TwoStartedAtOnceEndWithExactlyOneOwningTheSocket) {
  TempHome home;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Proc a = spawn(korvale_bin());
    Proc b = spawn(korvale_bin());
    // One hands over and exits 0; the other keeps running.
    pid_t gone = -1, kept = -1;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (gone < 0 && std::chrono::steady_clock::now() < deadline) {
      if (int ca = exited(a.pid); ca != -1) {
        EXPECT_EQ(ca, 0);
        gone = a.pid, kept = b.pid;
      } else if (int cb = exited(b.pid); cb != -1) {
        EXPECT_EQ(cb, 0);
        gone = b.pid, kept = a.pid;
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    ASSERT_GT(gone, 0) << "both programs kept running";
    Proc& owner = kept == a.pid ? a : b;
    std::string err = read_until(owner.err, "ready");
    EXPECT_NE(err.find("ready"), std::string::npos) << err;
    EXPECT_TRUE(alive(kept));
    EXPECT_EQ(call("plugin:app|version")["ok"], "0.3.0");
    ::kill(kept, SIGTERM);
    EXPECT_EQ(wait_exit(kept), 0);
    EXPECT_FALSE(fs::exists(sock_path(home)));
    close_proc(a);
    close_proc(b);
  }
}

TEST(Program, AnUnusableRuntimeFolderEndsTheProgramWithTheReason) {
  TempHome home;
  // A file where the socket's folder belongs.
  write_file(home.root() / "run" / "korvale", "x");
  Proc p = spawn(korvale_bin());
  EXPECT_EQ(wait_exit(p.pid), 1);
  std::string err = read_until(p.err, "");
  EXPECT_NE(err.find("cannot open the IPC socket: refusing"), std::string::npos) << err;
  EXPECT_NE(err.find("not a directory"), std::string::npos) << err;
  close_proc(p);
}

TEST(Program, AClosedStderrDoesNotEndItAndSighupExitsCleanly) {
  TempHome home;
  Proc p = spawn(korvale_bin());
  ::close(p.err);  // nobody reads standard error any more
  p.err = -1;
  auto c = connect_when_ready();
  ASSERT_TRUE(c.has_value());
  c->send(Json{{"id", 1}, {"command", "plugin:app|version"}});
  EXPECT_EQ(c->next_matching("id", 1).value_or(nullptr)["ok"], "0.3.0");
  // It logs as it goes (the readiness line among others) and lives on.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(alive(p.pid));
  EXPECT_EQ(call("plugin:app|name")["ok"], "Korvale");
  ASSERT_TRUE(fs::exists(sock_path(home)));
  ::kill(p.pid, SIGHUP);
  EXPECT_EQ(wait_exit(p.pid), 0);
  EXPECT_FALSE(fs::exists(sock_path(home)));
  close_proc(p);
}

TEST(Program, UnderAThreadLimitManyConnectionsAndAPipelineAreAnswered) {
  // A pids cgroup caps the program's threads a little above what it runs
  // with at rest: idle connections must cost no threads, and a pipeline of
  // asynchronous commands must queue rather than abort when no thread can be
  // made.
  const fs::path pids_root = "/sys/fs/cgroup/pids";
  char name[] = "korvale-test-XXXXXX";
  ::close(::mkstemp(name));
  ::unlink(name);
  const fs::path group = pids_root / name;
  std::error_code ec;
  if (!fs::create_directory(group, ec)) GTEST_SKIP() << "no pids cgroup to use here: " << ec.message();
  TempHome home;
  Proc p = spawn(korvale_bin());
  // Whatever happens below, the program ends and the group goes.
  struct Cleanup {
    fs::path group;
    pid_t pid;
    ~Cleanup() {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == 0) {  // still running (not yet reaped)
        ::kill(pid, SIGKILL);
        wait_exit(pid);
      }
      std::error_code e;
      fs::remove(group, e);
    }
  } cleanup{group, p.pid};
  ASSERT_NE(read_until(p.err, "ready").find("ready"), std::string::npos);
  ASSERT_TRUE(write_file(group / "cgroup.procs", std::to_string(p.pid)));
  std::this_thread::sleep_for(200ms);
  std::string current;
  std::ifstream(group / "pids.current") >> current;
  ASSERT_FALSE(current.empty());
  ASSERT_TRUE(write_file(group / "pids.max", std::to_string(std::stoi(current) + 6)));

  std::vector<SocketClient> idle;
  for (int i = 0; i < 200; ++i) {
    auto c = SocketClient::connect();
    ASSERT_TRUE(c.has_value()) << i;
    idle.push_back(std::move(*c));
  }
  for (size_t i = 0; i < idle.size(); ++i) idle[i].send(Json{{"id", i}, {"command", "plugin:app|version"}});
  for (size_t i = 0; i < idle.size(); ++i) {
    auto r = idle[i].next_matching("id", i);
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ((*r)["ok"], "0.3.0");
  }

  auto pipe = SocketClient::connect();
  ASSERT_TRUE(pipe.has_value());
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) pipe->send(Json{{"id", i}, {"command", "toggle_window"}});
  });
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    auto r = pipe->next(std::chrono::seconds(20));
    if (!r || !r->is_object() || !(r->contains("ok") || r->contains("error"))) break;
    ++answered;
  }
  writer.join();
  EXPECT_EQ(answered, 2000);
  EXPECT_TRUE(alive(p.pid));
  idle.clear();
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
  close_proc(p);
}
