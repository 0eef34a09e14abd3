// Exit, restart and second launches of the real program.
#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

namespace {

struct Running {
  Proc proc;
  SocketClient client;
};

std::optional<Running> start() {
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  if (!c) {
    ::kill(p.pid, SIGKILL);
    ::waitpid(p.pid, nullptr, 0);
    return std::nullopt;
  }
  return Running{std::move(p), std::move(*c)};
}

Json invoke(int id, std::string command, Json args = Json::object()) {
  return Json{{"id", id}, {"command", std::move(command)}, {"args", std::move(args)}, {"window", "main"}};
}

// Each test starts with the program running in a temporary HOME: `r` holds
// its process and one socket connection.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto started = start()) r.emplace(std::move(*started));
    ASSERT_TRUE(r);
  }
  void TearDown() override {
    // A test that stopped early leaves no program behind.
    if (r && ::waitpid(r->proc.pid, nullptr, WNOHANG) == 0) {
      ::kill(r->proc.pid, SIGKILL);
      ::waitpid(r->proc.pid, nullptr, 0);
    }
  }

  TempHome home_;
  // The start-up catalogue refresh gets an answer, so the program stays online.
  FakeBackend backend_;
  std::optional<Running> r;
};

}  // namespace

TEST_F(Lifecycle, QuitAsksTheBoardsToFlushAndExitsOnceTheyAnswer) {
  ASSERT_TRUE(r->client.send({{"id", 1}, {"subscribe", Json::array({"board://flush"})}}));
  ASSERT_TRUE(r->client.next_matching("id", 1));
  ASSERT_TRUE(r->client.send(invoke(2, "app_quit")));
  auto reply = r->client.next_matching("id", 2);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], nullptr);
  auto flush = r->client.next_matching("event", "board://flush");
  ASSERT_TRUE(flush) << "no board://flush";
  EXPECT_EQ((*flush)["payload"], nullptr);
  ASSERT_TRUE(r->client.send(invoke(3, "board_flush_done")));
  EXPECT_EQ(wait_exit(r->proc.pid), 0);
}

TEST_F(Lifecycle, WithoutAnAnswerTheQuitStillEnds) {
  ASSERT_TRUE(r->client.send(invoke(1, "app_quit")));
  EXPECT_EQ(wait_exit(r->proc.pid), 0);
}

TEST_F(Lifecycle, ASecondLaunchHandsItsLinkToTheRunningInstance) {
  ASSERT_TRUE(r->client.send({{"id", 1}, {"subscribe", Json::array({"deep-link://new-url"})}}));
  ASSERT_TRUE(r->client.next_matching("id", 1));

  Proc second = spawn(korvale_bin(), {"korvale://auth?code=abc"});
  EXPECT_EQ(wait_exit(second.pid), 0);
  auto ev = r->client.next_matching("event", "deep-link://new-url");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["payload"], Json::array({"korvale://auth?code=abc"}));
  // No sign-in was started by this process, so the exchange is refused.
  std::string err = read_until(r->proc.err, "exchange failed");
  EXPECT_NE(err.find("[korvale deep-link] exchange failed: This sign-in link wasn't started from this app."),
            std::string::npos)
      << err;
  ::kill(r->proc.pid, SIGTERM);
  EXPECT_EQ(wait_exit(r->proc.pid), 0);
}

TEST_F(Lifecycle, RestartRelaunchesTheProgramOnceTheOldProcessIsGone) {
  ASSERT_TRUE(r->client.send(invoke(1, "plugin:process|restart")));
  ASSERT_EQ(wait_exit(r->proc.pid), 0);
  // The relaunched program answers on the socket again.
  auto again = connect_when_ready(std::chrono::seconds(30));
  ASSERT_TRUE(again) << "no relaunched instance";
  ASSERT_TRUE(again->send({{"id", 7}, {"command", "net_state_get"}, {"args", Json::object()}, {"window", "main"}}));
  auto reply = again->next_matching("id", 7);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"]["is_online"], true);
  // End it: a plain exit request (two stages) through the platform input.
  ASSERT_TRUE(again->send({{"id", 8}, {"platform", "exit"}, {"args", Json::object()}}));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (SocketClient::connect() && std::chrono::steady_clock::now() < deadline) ::usleep(100000);
  EXPECT_FALSE(SocketClient::connect().has_value());
}
