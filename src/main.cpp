#include <malloc.h>

#include "framework/process_setup.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  // Large buffers (request bodies, long IPC lines, images) are mapped on
  // their own and go back to the system when freed, instead of raising the
  // allocator's threshold and staying in its heaps.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  korvale::fw::process_setup();
  return korvale_lib::run(argc, argv);
}
