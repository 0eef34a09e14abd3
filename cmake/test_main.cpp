// The test binaries' entry: the process-wide set-up the program does, then
// GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/process_setup.hpp"

namespace {

// The thread checker sleeps for a second at exit while other threads are
// still running, to catch races with them. The program ends with `_exit` while
// work may still be running, on purpose, so each program a test starts would
// take a second longer to go; the programs these tests start are told not to.
void no_exit_pause_for_started_programs() {
#if defined(__SANITIZE_THREAD__)
  const char* given = std::getenv("TSAN_OPTIONS");
  std::string options = given ? given : "";
  if (options.find("atexit_sleep_ms") != std::string::npos) return;
  if (!options.empty()) options += ':';
  options += "atexit_sleep_ms=0";
  ::setenv("TSAN_OPTIONS", options.c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  korvale::fw::process_setup();
  no_exit_pause_for_started_programs();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
