// What the application owns beyond its runtime tasks: a root stop source and
// long-lived threads. `App::run` drains them before it returns, in this order:
// the Exit run event, the `on_run_end` hooks, the root stop source, the owned
// threads joined, the runtime shut down (tasks get `kDrainDeadline` to end
// before that is logged; the run still waits for them, so none outlives it),
// then return. An application that never ran drains the same way when its
// last `App` goes. The program's exit does not return from its run:
// `AppHandle::end_process` stops, drains within `kExitDrainBound` and ends
// the process.
//
// A long-lived thread is started with `own_thread`; its body holds the
// application only through a `WeakAppHandle` it captures, and its waits take
// the stop token, so the drain ends them at once. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::fw {

// How long the drain of a run waits before it names the tasks still running
// in the log (it then goes on waiting: a test's task must end).
inline constexpr std::chrono::milliseconds kDrainDeadline{500};
// The process exit (`AppHandle::end_process`): how long children get between
// SIGTERM and SIGKILL, and how long the drain may take before the process
// ends anyway.
inline constexpr std::chrono::milliseconds kChildGrace{150};
inline constexpr std::chrono::milliseconds kExitDrainBound{250};

// The application's root stop token: stop is requested when its run drains
// (or when an application that never ran goes).
std::stop_token stop_token(const AppHandle& app);

// Starts a thread the application owns and joins when its run drains; `body`
// gets the root stop token and must return soon after stop is requested.
// Fails once the run has drained, or when no thread can be started.
Result<void> own_thread(const AppHandle& app, std::function<void(std::stop_token)> body);

// Waits `d` unless stop is requested first; answers false when stopped. For
// pacing periodic work, never for waiting on a flag.
template <class Rep, class Period>
bool sleep_for(const std::stop_token& stop, std::chrono::duration<Rep, Period> d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// A stop token that is stopped as soon as any of the given ones is: for a
// wait that ends on its own cancel and on the application's (or the
// process's) stop alike. Not movable; the token lives as long as it.
class AnyStop {
 public:
  AnyStop(std::initializer_list<std::stop_token> tokens) {
    for (const auto& t : tokens) links_.emplace_back(std::make_unique<Link>(t, Fire{source_}));
  }
  AnyStop(const AnyStop&) = delete;
  AnyStop& operator=(const AnyStop&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Fire {
    std::stop_source source;
    void operator()() const {
      auto s = source;
      s.request_stop();
    }
  };
  using Link = std::stop_callback<Fire>;
  std::stop_source source_;
  std::vector<std::unique_ptr<Link>> links_;
};

// The state behind the functions above, one per application (app.cpp drains it).
class Lifetime {
 public:
  Lifetime() = default;
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
  ~Lifetime() { drain(); }

  std::stop_token token() const { return stop_.get_token(); }
  Result<void> start(std::function<void(std::stop_token)> body);
  // Requests stop without joining anything.
  void request_stop() { stop_.request_stop(); }
  // Requests stop and joins the owned threads; later `start` calls fail.
  void drain();

 private:
  std::stop_source stop_;
  std::mutex mu_;
  bool drained_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace korvale::fw
