// Waits, bounded, until a condition holds: for work that another thread or
// process finishes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korvale::testsupport {

// Answers whether `pred` held within `limit`.
inline bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace korvale::testsupport
