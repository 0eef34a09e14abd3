// The test binaries' entry: the process-wide set-up the program does, then
// GoogleTest.
#include <gtest/gtest.h>

#include "framework/process_setup.hpp"

int main(int argc, char** argv) {
  korvale::fw::process_setup();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
