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
    if (proc_.pid <= 0) return;
    ::kill(proc_.pid, SIGTERM);
    if (wait_exit(proc_.pid) < 0) {
      ::kill(proc_.pid, SIGKILL);
      ::waitpid(proc_.pid, nullptr, 0);
    }
    ::close(proc_.err);
    ::close(proc_.out);
  }

  // Starts the program and connects once it is ready; false when either fails.
  bool start() {
    proc_ = spawn(korvale_bin());
    read_until(proc_.err, "ready");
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

  // The program's standard error, past its "ready" line (a test that makes
  // the program talk a lot reads it, so that the pipe never fills).
  int err_fd() const { return proc_.err; }

 private:
  Json send(Json msg) {
    const int id = ++next_id_;
    msg["id"] = id;
    if (!client_ || !client_->send(msg)) return Json{{"error", "send failed"}};
    auto reply = client_->next_matching("id", id, std::chrono::seconds(30));
    return reply ? *reply : Json{{"error", "no reply"}};
  }

  Proc proc_;
  std::optional<SocketClient> client_;
  int next_id_ = 0;
};

}  // namespace korvale::testsupport
