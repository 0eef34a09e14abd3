// Starts the real program in a temporary HOME and checks it from outside.
#include <gtest/gtest.h>

#include "support/korvale_process.hpp"
#include "support/program_session.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using namespace korvale::testsupport;

TEST(Startup, LogsReadinessAndExitsCleanlyOnSigterm) {
  TempHome home;
  for (int sig : {SIGTERM, SIGINT}) {
    Proc p = spawn(korvale_bin());
    std::string err = read_until(p.err, "ready");
    EXPECT_NE(err.find("[korvale] Korvale 0.3.0 ready"), std::string::npos) << err;
    // The setup step refuses to go on with a service slot left empty.
    EXPECT_EQ(err.find("service slot"), std::string::npos) << err;
    ::kill(p.pid, sig);
    EXPECT_EQ(wait_exit(p.pid), 0) << "signal " << sig;
    ::close(p.err);
  }
}

TEST(Startup, FreshHomeGetsOneEmptyPromptAndASecondStartChangesNothing) {
  TempHome home;
  auto run_once = [] {
    Proc p = spawn(korvale_bin());
    read_until(p.err, "ready");
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(wait_exit(p.pid), 0);
    ::close(p.err);
  };
  run_once();
  auto prompts = home.root() / "Documents" / "korvale" / "prompts";
  std::vector<std::filesystem::path> dirs;
  for (auto& e : std::filesystem::directory_iterator(prompts)) dirs.push_back(e.path());
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dirs[0] / "prompt.md"));
  EXPECT_TRUE(std::filesystem::is_directory(dirs[0] / "screenshots"));
  run_once();
  size_t after = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(prompts)) ++after;
  EXPECT_EQ(after, 1u);
}

TEST(Startup, MediaStacksWaitForTheirFirstUse) {
  // GStreamer writes its plug-in registry when it starts; nothing at start-up
  // needs it, so a fresh registry path stays untouched until a phone connects.
  TempHome home;
  const auto registry = home.root() / "gst-registry.bin";
  ::setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
  ::unsetenv("GST_REGISTRY_UPDATE");
  ProgramSession program;
  const bool started = program.start();
  ::unsetenv("GST_REGISTRY_1_0");
  ASSERT_TRUE(started);
  EXPECT_TRUE(program.invoke("board_list").contains("ok"));
  EXPECT_FALSE(std::filesystem::exists(registry));
}
