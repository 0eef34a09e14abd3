// Bounded waits on the main thread for the cursor module: the question runs
// on the main thread (at once when the caller is already there), and the
// caller gives up after `limit`. Unlike `AppHandle::call_on_main`, a main loop
// that does not answer cannot hold the caller for ever.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "framework/app.hpp"
#include "framework/sync.hpp"

namespace korvale::cursor::detail {

// Runs `fn` on the main thread and answers its result; nullopt when the
// closure cannot be posted, the wait exceeds `limit` or the closure is
// dropped unanswered. A late answer is discarded.
template <class T>
std::optional<T> ask_main_within(const fw::AppHandle& app, std::chrono::milliseconds limit,
                                 std::function<T()> fn) {
  if (app.on_main_thread()) return fn();
  auto [tx, rx] = fw::oneshot<T>();
  bool posted = app.main_loop().post([fn = std::move(fn), tx = std::move(tx)]() mutable { tx.send(fn()); });
  if (!posted) return std::nullopt;
  return rx.recv_for(limit);
}

}  // namespace korvale::cursor::detail
