// The real program, started in the current environment, with one connection
// to its socket: commands and platform inputs, each answered by its reply.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/korvale_process.hpp"

namespace korvale::testsupport {

class ProgramSession {
 public:
  ProgramSession() = default;
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;
  ~ProgramSession() {
    client_.reset();
    if (proc_.pid > 0) {
      ::kill(proc_.pid, SIGTERM);
      if (wait_exit(proc_.pid) < 0) kill9();
      proc_.pid = -1;
    }
    if (proc_.err >= 0) ::close(proc_.err);
    if (proc_.out >= 0) ::close(proc_.out);
  }

  // Starts the program and connects once it is ready; false when either fails.
  bool start() {
    startup_log_ = read_until((proc_ = spawn(korvale_bin())).err, "ready");
    auto c = connect_when_ready();
    if (!c) return false;
    client_.emplace(std::move(*c));
    return true;
  }

  // The whole reply to one command ({id, ok} or {id, error}).
  Json invoke(const std::string& command, Json args = Json::object()) {
    return send({{"command", command}, {"args", std::move(args)}, {"window", "main"}});
  }
  // The whole reply to one platform input.
  Json input(const std::string& name, Json args = Json::object()) {
    return send({{"platform", name}, {"args", std::move(args)}});
  }

  // Sends one command without waiting for its reply; answers its id.
  int post(const std::string& command, Json args = Json::object()) {
    const int id = ++next_id_;
    if (client_) client_->send({{"id", id}, {"command", command}, {"args", std::move(args)}, {"window", "main"}});
    return id;
  }
  // The reply to a posted command; {"error": "no reply"} when none came
  // within `limit`.
  Json reply(int id, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto r = client_ ? client_->next_matching("id", id, limit) : std::nullopt;
    return r ? *r : Json{{"error", "no reply"}};
  }

  // Ends the program at once, as a crash would.
  void kill9() {
    if (proc_.pid <= 0) return;
    ::kill(proc_.pid, SIGKILL);
    ::waitpid(proc_.pid, nullptr, 0);
    proc_.pid = -1;
  }
  // Asks the program to exit (platform input "exit") and waits for it to end;
  // answers what it wrote on standard error, its start-up included.
  std::string exit() {
    if (client_) client_->send({{"id", ++next_id_}, {"platform", "exit"}, {"args", Json::object()}});
    if (proc_.pid > 0 && (exit_code_ = wait_exit(proc_.pid)) < 0) kill9();
    proc_.pid = -1;
    return startup_log_ + read_until(proc_.err, "", std::chrono::seconds(1));
  }

  // The program's standard error, past its "ready" line (a test that makes
  // the program talk a lot reads it, so that the pipe never fills).
  int err_fd() const { return proc_.err; }
  // The running program's process id (-1 once it has ended).
  pid_t pid() const { return proc_.pid; }
  // Its exit status once `exit` saw it end (-1 before, or when it was killed).
  int exit_code() const { return exit_code_; }

 private:
  Json send(Json msg) {
    const int id = ++next_id_;
    msg["id"] = id;
    if (!client_ || !client_->send(msg)) return Json{{"error", "send failed"}};
    auto reply = client_->next_matching("id", id, std::chrono::seconds(30));
    return reply ? *reply : Json{{"error", "no reply"}};
  }

  Proc proc_;
  std::string startup_log_;
  std::optional<SocketClient> client_;
  int next_id_ = 0;
  int exit_code_ = -1;
};

}  // namespace korvale::testsupport
