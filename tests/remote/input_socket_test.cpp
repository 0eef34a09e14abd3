// The platform inputs behind the phone's input, through the program's
// socket: secure keyboard entry, the Spaces interface and the Dock, and the
// read-back of every posted event.
#include <gtest/gtest.h>

#include "support/korvale_process.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

TEST(InputSocket, PlatformInputsOfThePhonesInput) {
  TempHome home;
  Proc p = spawn(korvale_bin());
  read_until(p.err, "ready");
  auto c = connect_when_ready();
  ASSERT_TRUE(c);
  auto platform = [&](int id, const char* name, Json args) {
    c->send(Json{{"id", id}, {"platform", name}, {"args", std::move(args)}});
    auto reply = c->next_matching("id", id);
    EXPECT_TRUE(reply);
    return reply ? *reply : Json();
  };

  EXPECT_EQ(platform(1, "spaces", Json::object())["ok"], (Json{{"available", false}, {"dock", Json::array()}}));
  EXPECT_EQ(platform(2, "synthetic-events", {{"all", true}})["ok"], Json::array());

  auto secure = platform(3, "permissions", {{"secure_input", true}});
  EXPECT_TRUE(secure.contains("ok")) << secure.dump();
  auto bad = platform(4, "permissions", {{"secure_input", "yes"}});
  EXPECT_EQ(bad["error"], "permissions input: secure_input must be a boolean");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p.pid), 0);
}
