#include "framework/process_setup.hpp"

#include <cstdlib>

namespace korvale::fw {

void process_setup() {
  // Our own process never starts a JACK server; set here because the
  // environment is read by other threads (children get a merged copy).
  ::setenv("JACK_NO_START_SERVER", "1", 1);
}

}  // namespace korvale::fw
