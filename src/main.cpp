#include "framework/process_setup.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  korvale::fw::process_setup();
  return korvale_lib::run(argc, argv);
}
