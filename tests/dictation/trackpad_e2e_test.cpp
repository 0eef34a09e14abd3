// The "trackpad" platform input of the real program, through its socket: it
// reaches the click tap of the program's own trackpad hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/config.hpp"
#include "support/eventually.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

TEST(TrackpadEndToEnd, ThreeFingerClicksAreSwallowedAndOthersPass) {
  TempHome home;
  const fs::path data = home.root() / "data" / std::string(fw::APP_IDENTIFIER);
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"onboarded": true})";
  ProgramSession program;
  ASSERT_TRUE(program.start());

  auto swallowed = [&](Json click) {
    Json r = program.input("trackpad", std::move(click));
    return r.contains("ok") && r["ok"]["swallowed"] == true;
  };
  // Three fingers: down (once the program's tap runs) and up are both taken.
  ASSERT_TRUE(program.input("trackpad", {{"fingers", 3}}).contains("ok"));
  ASSERT_TRUE(eventually([&] { return swallowed({{"button", "down"}}); }));
  EXPECT_TRUE(swallowed({{"button", "up"}}));
  // One finger: the click passes.
  ASSERT_TRUE(program.input("trackpad", {{"fingers", 1}}).contains("ok"));
  EXPECT_FALSE(swallowed({{"button", "down"}}));
  EXPECT_FALSE(swallowed({{"button", "up"}}));
  // A click the program posted itself passes.
  Json own = program.input("trackpad", {{"button", "down"}, {"own", true}});
  ASSERT_TRUE(own.contains("ok")) << own.dump();
  EXPECT_EQ(own["ok"]["swallowed"], false);
  // Bad input is refused with its reason.
  Json bad = program.input("trackpad", {{"button", "sideways"}});
  ASSERT_TRUE(bad.contains("error")) << bad.dump();
  program.exit();
}
