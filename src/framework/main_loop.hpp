// The main (UI) thread's event loop: a queue of closures run in order on the
// thread that called `run()`.
//
// `post` is thread-safe. `drain_until` lets the main thread wait for something
// (a task's result) while it keeps running closures posted to it, so a task
// that itself needs the main thread never deadlocks against the waiting main
// thread. Once `run()` has returned the loop is gone: `post` answers false.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace korvale::fw {

class MainLoop {
 public:
  // Queues `fn` for the main thread. False when the loop has finished.
  bool post(std::function<void()> fn);

  // True on the thread running (or about to run) the loop.
  bool is_main_thread() const;
  // Marks the calling thread as the main thread (done by `run`, and by the app
  // builder so calls made before the loop starts count as main-thread calls).
  void bind_current_thread();

  // Runs closures until `quit`; answers the exit code given to `quit`.
  int run();
  // Asks the loop to stop after the closure running now. Thread-safe.
  void quit(int code);

  // Main thread only: runs posted closures until `ready()` holds. Other threads
  // make `ready()` true and then call `wake()`.
  void drain_until(const std::function<bool()>& ready);
  void wake();

  bool running() const;
  bool finished() const;

 private:
  std::optional<std::function<void()>> next_locked();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_id_{};
  bool running_ = false;
  bool finished_ = false;
  bool quit_ = false;
  int exit_code_ = 0;
  uint64_t wakes_ = 0;
};

}  // namespace korvale::fw
