// The async runtime: a worker pool for tasks, a separate blocking pool for file
// I/O and model work, and a timer queue.
//
// Tasks are plain closures run to completion on a worker thread; they may block
// (wait on a channel, on the main thread, on a child process). Because a blocked
// task holds its worker, each pool grows while queued tasks outnumber the
// threads waiting for work: a queued task never waits for a busy worker, so a
// task that waits on another task or on the main thread cannot starve the pool,
// and tasks that arrive together run together. Each pool has a hard ceiling
// (`max_threads`); past it, or when the system refuses a new thread, tasks stay
// queued until a thread is free (the process never aborts for it). Workers
// above the base count retire after a short idle spell.
//
// Lifetime: `shutdown()` (and the destructor) stops accepting work and joins
// every thread; tasks still queued are dropped, so their one-shot replies
// close. Its owner shuts it down from a thread of its own, never from one of
// the runtime's tasks (the application drains it when its run ends, or when
// its last `App` goes); a shutdown from inside a task is a fault that ends the
// process.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <stop_token>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/sync.hpp"

namespace korvale::fw {

class ThreadPool;
class TimerQueue;

// Handle to a running or finished task's result.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(OneShotReceiver<T> rx) : rx_(std::move(rx)) {}
  // Blocks until the task finishes; nullopt when the task was dropped.
  std::optional<T> join() const { return rx_.recv(); }
  template <class Rep, class Period>
  std::optional<T> join_for(std::chrono::duration<Rep, Period> d) const { return rx_.recv_for(d); }
  bool finished() const { return rx_.ready(); }
  const OneShotReceiver<T>& receiver() const { return rx_; }

 private:
  OneShotReceiver<T> rx_;
};

// Cancels a scheduled timer when `cancel()` is called (dropping it does not cancel).
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::stop_source source) : source_(std::move(source)) {}
  void cancel() const {
    auto s = source_;
    s.request_stop();
  }

 private:
  std::stop_source source_{std::nostopstate};
};

struct RuntimeOptions {
  size_t workers = 0;           // base worker count; 0 = number of cores (at least 2)
  size_t blocking_threads = 2;  // base blocking-pool size
  size_t max_threads = 512;     // per pool
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions opts = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `fn` on the worker pool.
  // Each task remembers where it was spawned (`where`), so that a task still
  // running when the process ends can be named (`running_tasks`).
  void spawn_detached(std::function<void()> fn, std::source_location where = std::source_location::current());
  // Runs `fn` on the blocking pool.
  void spawn_blocking_detached(std::function<void()> fn,
                               std::source_location where = std::source_location::current());

  template <class F, class R = std::invoke_result_t<F>>
  JoinHandle<std::conditional_t<std::is_void_v<R>, std::monostate, R>> spawn(
      F&& fn, std::source_location where = std::source_location::current()) {
    return submit(std::forward<F>(fn), false, where);
  }
  template <class F, class R = std::invoke_result_t<F>>
  JoinHandle<std::conditional_t<std::is_void_v<R>, std::monostate, R>> spawn_blocking(
      F&& fn, std::source_location where = std::source_location::current()) {
    return submit(std::forward<F>(fn), true, where);
  }

  // Runs `fn` on the worker pool after `delay`, unless cancelled first.
  TimerHandle run_after(std::chrono::milliseconds delay, std::function<void()> fn,
                        std::source_location where = std::source_location::current());

  // Stops accepting work and joins every thread. Idempotent; a caller that
  // comes while another shuts down returns once that shutdown is done.
  void shutdown();

  // Counts for tests and diagnostics.
  size_t worker_threads() const;
  size_t blocking_threads() const;
  size_t queued_tasks() const;
  // True on a thread of this runtime's pools.
  bool on_own_thread() const;
  // Where each task running now was spawned ("file:line (function)").
  std::vector<std::string> running_tasks() const;

 private:
  template <class F>
  auto submit(F&& fn, bool blocking, std::source_location where) {
    using R = std::invoke_result_t<F>;
    using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto [tx, rx] = oneshot<V>();
    auto job = [f = std::forward<F>(fn), tx = std::move(tx)]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        tx.send(std::monostate{});
      } else {
        tx.send(f());
      }
    };
    if (blocking)
      spawn_blocking_detached(std::move(job), where);
    else
      spawn_detached(std::move(job), where);
    return JoinHandle<V>(std::move(rx));
  }

  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> blocking_;
  std::unique_ptr<TimerQueue> timers_;
  // Held through a shutdown. Recursive: what a dropped task held may, as it
  // goes, shut the runtime down again on the thread already doing so.
  std::recursive_mutex shutdown_mu_;
};

}  // namespace korvale::fw
