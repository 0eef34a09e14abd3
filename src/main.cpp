#include <malloc.h>

#include "framework/process_setup.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  // Large buffers (request bodies, long IPC lines, images) are mapped on
  // their own and go back to the system when freed, instead of raising the
  // allocator's threshold and staying in its heaps. Below the threshold stay
  // the working buffers the engines make anew at every step (the speech
  // decoder's pick over its whole vocabulary is two 400 KB tables a token):
  // mapped, each would come back as fresh pages to fault in. Each heap keeps
  // as much free space on top, so such a buffer finds its pages still there.
  constexpr int kOwnMapping = 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kOwnMapping);
  mallopt(M_TRIM_THRESHOLD, kOwnMapping);
  korvale::fw::process_setup();
  return korvale_lib::run(argc, argv);
}
