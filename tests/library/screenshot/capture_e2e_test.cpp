// Screenshot capture of the real program through its socket, with the
// screenshot tool's stand-in it finds beside itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "framework/config.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;
namespace fs = std::filesystem;

namespace {

class CaptureEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* v : {"KORVALE_SCREEN_LAYOUT", "KORVALE_CAPTURE_REGION", "KORVALE_BACKEND_URL"}) ::unsetenv(v);
  }

  // Onboarding finished, then the program with the stand-in beside it.
  void start() {
    const fs::path data = home_.root() / "data" / std::string(fw::APP_IDENTIFIER);
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"onboarded": true})";
    ::unsetenv("KORVALE_SCREENCAPTURE");
    ASSERT_TRUE(program_.start());
  }
  Json invoke(const std::string& command) { return program_.invoke(command); }
  Json input(const std::string& name, Json args = Json::object()) { return program_.input(name, std::move(args)); }

  TempHome home_;
  ProgramSession program_;
};

}  // namespace

TEST_F(CaptureEndToEnd, DisplayUnderThePointerRegionPickAndBackingOut) {
  ::setenv("KORVALE_SCREEN_LAYOUT",
           R"([{"x": 0, "y": 0, "width": 1280, "height": 800},
               {"x": 1280, "y": 0, "width": 640, "height": 360, "scale": 2}])",
           1);
  ::setenv("KORVALE_CAPTURE_REGION", "10,10,120,80", 1);
  start();

  ASSERT_TRUE(input("pointer-move", {{"x", 1500}, {"y", 100}}).contains("ok"));
  Json display = invoke("screenshot_capture_display");
  ASSERT_TRUE(display.contains("ok")) << display.dump();
  EXPECT_EQ(display["ok"]["width"], 1280);
  EXPECT_EQ(display["ok"]["height"], 720);
  Json runs = input("screencapture")["ok"]["runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["args"][0], "-D2");

  Json picked = invoke("screenshot_capture");  // the region from the environment
  ASSERT_TRUE(picked.contains("ok")) << picked.dump();
  EXPECT_EQ(picked["ok"]["width"], 120);
  EXPECT_EQ(picked["ok"]["height"], 80);
  EXPECT_EQ(picked["ok"]["id"], 2);
  EXPECT_TRUE(fs::exists(picked["ok"]["path"].get<std::string>()));
  Json board = input("pasteboard")["ok"]["items"];
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["type"], "png");

  // The user backs out of the next pick.
  Json set = input("screencapture", {{"region", nullptr}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  EXPECT_EQ(invoke("screenshot_capture")["error"], "user cancelled screenshot");
  // And then picks a region given through the input.
  input("screencapture", {{"region", {0, 0, 30, 20}}});
  Json again = invoke("screenshot_capture");
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["width"], 30);
  EXPECT_EQ(input("screencapture", {{"region", {0, 0, 0, 20}}})["error"],
            "screencapture: invalid width: 0: expected a finite number from 1 to 100000");
}

TEST_F(CaptureEndToEnd, WithoutARegionTheInteractivePickIsCancelled) {
  ::unsetenv("KORVALE_CAPTURE_REGION");
  start();
  EXPECT_EQ(invoke("screenshot_capture")["error"], "user cancelled screenshot");
}
