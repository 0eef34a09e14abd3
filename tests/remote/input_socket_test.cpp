// The platform inputs behind the phone's input, through the program's
// socket: secure keyboard entry, the Spaces interface and the Dock, and the
// read-back of every posted event.
#include <gtest/gtest.h>

#include "support/program_session.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

TEST(InputSocket, PlatformInputsOfThePhonesInput) {
  TempHome home;
  ProgramSession program;
  ASSERT_TRUE(program.start());
  EXPECT_EQ(program.input("spaces")["ok"], (Json{{"available", false}, {"dock", Json::array()}}));
  EXPECT_EQ(program.input("synthetic-events", {{"all", true}})["ok"], Json::array());
  auto secure = program.input("permissions", {{"secure_input", true}});
  EXPECT_TRUE(secure.contains("ok")) << secure.dump();
  EXPECT_EQ(program.input("permissions", {{"secure_input", "yes"}})["error"],
            "permissions input: secure_input must be a boolean");
}
