// The number of threads this process has now.
#pragma once

#include <cstddef>
#include <filesystem>
#include <thread>

namespace korvale::testsupport {

// The first thread a process starts may bring a helper of the thread checker
// with it for good, so one is started and joined before the first count.
inline std::size_t process_threads() {
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)settled;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace korvale::testsupport
