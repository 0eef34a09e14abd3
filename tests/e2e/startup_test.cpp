// Starts the real program in a temporary HOME and checks it from outside.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ranges>

#include "support/korvale_process.hpp"
#include "support/loopback_http.hpp"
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

namespace {

// Whether the process `pid` has a file whose name starts with `soname` mapped.
bool maps_library(pid_t pid, std::string_view soname) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && std::string_view(line).substr(slash + 1).starts_with(soname)) return true;
  }
  return false;
}

}  // namespace

TEST(Startup, LibrariesOfSingleFeaturesAreLoadedByTheirFirstUse) {
  const char* const sonames[] = {"libcurl.so",      "libarchive.so",  "libX11.so",
                                 "libsystemd.so",   "libportaudio.so", "libfftw3f.so"};
  // Not linked, not even through another library.
  std::string linked;
  if (FILE* ldd = ::popen(("ldd " + korvale_bin()).c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, ldd)) > 0;) linked.append(buf, n);
    ::pclose(ldd);
  }
  ASSERT_NE(linked.find("libc.so.6"), std::string::npos) << linked;
  for (const char* soname : sonames) EXPECT_EQ(linked.find(soname), std::string::npos) << soname << " is linked";

  TempHome home;
  LoopbackHttpServer api([](const HttpRequest&) {
    return HttpResponse{.status = 200, .body = R"({"data": [{"id": "m1"}, {"id": "m2"}]})"};
  });
  ProgramSession program;
  ASSERT_TRUE(program.start());
  // libcurl is left out here: the model catalogue's refresh at start-up
  // fetches over HTTP on a worker, so it may be loaded by now.
  for (const char* soname : sonames | std::views::drop(1))
    EXPECT_FALSE(maps_library(program.pid(), soname)) << soname << " is loaded at start-up";

  // A request loads libcurl (and sets it up) if nothing did yet, and is
  // answered as ever.
  const Json reply = program.invoke("llm_list_models", {{"provider", "custom"}, {"baseUrl", api.base_url()}});
  EXPECT_EQ(reply.value("ok", Json()), Json({"m2", "m1"})) << reply.dump();
  EXPECT_TRUE(maps_library(program.pid(), "libcurl.so"));
}
