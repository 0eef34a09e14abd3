// The number of threads this process has now.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace korvale::testsupport {

// The first thread a process starts may bring a helper of the thread checker
// with it for good, so one is started and joined before the first count. A
// joined thread stays in the task list a moment after the join, so the count
// waits until that one has left it.
inline std::size_t process_threads() {
  static const bool settled = [] {
    pid_t tid = 0;
    std::thread([&tid] { tid = ::gettid(); }).join();
    const std::filesystem::path entry = "/proc/self/task/" + std::to_string(tid);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::error_code ec;
    while (std::filesystem::exists(entry, ec) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }();
  (void)settled;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace korvale::testsupport
