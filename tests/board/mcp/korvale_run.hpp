// The real program in a temporary HOME, and `korvale-ipc` runs against it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

namespace korvale::testsupport {

struct IpcRun {
  int code;
  std::string out;
  // The printed reply as JSON (null when it does not parse).
  Json json() const { return Json::parse(out, nullptr, false); }
};

inline IpcRun ipc(const std::vector<std::string>& args) {
  Proc p = spawn(std::string(KORVALE_BIN_DIR) + "/korvale-ipc", args);
  std::string out = read_until(p.out, "");
  ::close(p.out);
  ::close(p.err);
  return {wait_exit(p.pid), out};
}

inline IpcRun invoke(const std::string& command, const std::string& args = "{}") {
  return ipc({"invoke", command, args});
}

// Starts the program in its own temporary HOME (created before it starts);
// ends it on destruction.
class KorvaleRun {
 public:
  // `prepare` runs with HOME set, before the program starts.
  template <class F>
  explicit KorvaleRun(F prepare) {
    prepare(home_.root());
    start();
  }
  KorvaleRun() { start(); }
  ~KorvaleRun() { quit(); }

  // Quits the program and starts it again in the same HOME.
  bool restart() {
    quit();
    start();
    return ready_;
  }
  KorvaleRun(const KorvaleRun&) = delete;
  KorvaleRun& operator=(const KorvaleRun&) = delete;

  bool ready() const { return ready_; }
  const std::filesystem::path& home() const { return home_.root(); }
  pid_t pid() const { return proc_.pid; }
  // Standard error read so far (reads what is waiting, up to `wait`).
  std::string read_err(const std::string& until = "", std::chrono::seconds wait = std::chrono::seconds(0)) {
    err_ += read_until(proc_.err, until, wait);
    return err_;
  }

 private:
  void quit() {
    if (proc_.pid <= 0) return;
    (void)ipc({"platform", "exit", R"({"code":0})"});
    if (wait_exit(proc_.pid, std::chrono::seconds(10)) < 0) {
      ::kill(proc_.pid, SIGKILL);
      ::waitpid(proc_.pid, nullptr, 0);
    }
    ::close(proc_.out);
    ::close(proc_.err);
    proc_.pid = -1;
  }
  void start() {
    proc_ = spawn(korvale_bin());
    err_ = read_until(proc_.err, "ready");
    ready_ = err_.find("ready") != std::string::npos && connect_when_ready().has_value();
  }
  TempHome home_;
  Proc proc_;
  std::string err_;
  bool ready_ = false;
};

}  // namespace korvale::testsupport
