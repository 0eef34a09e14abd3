// A test fixture running the real program in a temporary home with one
// connection to its socket, as the front end uses it. The program is asked to
// exit at the end of each test and killed if it does not.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

namespace korvale::testsupport {

// One command message from the main window.
inline Json command_msg(int id, std::string command, Json args = Json::object()) {
  return Json{{"id", id}, {"command", std::move(command)}, {"args", std::move(args)}, {"window", "main"}};
}

// Sends one command from the main window on `c` and answers its reply; a test
// failure and null when none comes within `limit`.
inline Json call_on(SocketClient& c, int id, const std::string& command, Json args = Json::object(),
                    std::chrono::seconds limit = std::chrono::seconds(30)) {
  c.send(command_msg(id, command, std::move(args)));
  auto reply = c.next_matching("id", id, limit);
  EXPECT_TRUE(reply) << command;
  return reply ? *reply : Json();
}

class ProgramSocketTest : public ::testing::Test {
 protected:
  // Tests that prepare files first override SetUp and call start() after.
  void SetUp() override { start(); }
  void start() {
    proc_ = spawn(korvale_bin());
    read_until(proc_.err, "ready");
    if (auto c = connect_when_ready()) client_.emplace(std::move(*c));
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    if (proc_.pid <= 0) return;
    if (client_) client_->send(Json{{"id", 999}, {"platform", "exit"}, {"args", Json::object()}});
    if (wait_exit(proc_.pid, std::chrono::seconds(10)) < 0) {
      ::kill(proc_.pid, SIGKILL);
      ::waitpid(proc_.pid, nullptr, 0);
    }
  }
  // The reply to one message, matched by its id.
  Json call(const Json& msg) {
    EXPECT_TRUE(client_->send(msg));
    auto r = client_->next_matching("id", msg["id"]);
    EXPECT_TRUE(r) << msg.dump();
    return r ? *r : Json();
  }

  TempHome home_;
  Proc proc_;
  std::optional<SocketClient> client_;
};

}  // namespace korvale::testsupport
