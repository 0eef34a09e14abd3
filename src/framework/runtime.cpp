#include "framework/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace korvale::fw {

// A pool that starts a new thread whenever work arrives and nobody is idle.
class ThreadPool {
 public:
  ThreadPool(size_t base, size_t max) : base_(std::max<size_t>(base, 1)), max_(std::max(max, base_)) {}
  ~ThreadPool() { shutdown(); }

  void post(std::function<void()> fn) {
    std::vector<std::thread> finished;
    std::unique_lock lock(mu_);
    if (stopped_) return;
    reap_locked(finished);
    queue_.push_back(std::move(fn));
    if (idle_ == 0 && live_ < max_) {
      ++live_;
      threads_.emplace_back([this] { worker(); });
    } else {
      cv_.notify_one();
    }
    lock.unlock();
    for (auto& t : finished) t.join();
  }

  void shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      if (stopped_ && threads_.empty()) return;
      stopped_ = true;
      queue_.clear();
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else if (t.joinable())
        t.join();
    }
  }

  size_t live() const {
    std::lock_guard lock(mu_);
    return live_;
  }

 private:
  void worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopped_) break;
      if (!queue_.empty()) {
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        fn = nullptr;  // drop captures outside the lock
        lock.lock();
        continue;
      }
      ++idle_;
      bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return stopped_ || !queue_.empty(); });
      --idle_;
      // Threads above the base count retire after an idle spell. The thread
      // object stays in `threads_` and is joined at shutdown.
      if (!woke && live_ > base_) {
        retired_.push_back(std::this_thread::get_id());
        break;
      }
    }
    --live_;
  }

  // Moves the thread objects of retired workers out, to be joined unlocked.
  void reap_locked(std::vector<std::thread>& out) {
    if (retired_.empty()) return;
    for (auto id : retired_) {
      auto it = std::find_if(threads_.begin(), threads_.end(), [&](auto& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        out.push_back(std::move(*it));
        threads_.erase(it);
      }
    }
    retired_.clear();
  }

  const size_t base_;
  const size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> retired_;
  size_t idle_ = 0;
  size_t live_ = 0;
  bool stopped_ = false;
};

// One thread that fires closures at their deadlines onto the worker pool.
class TimerQueue {
 public:
  explicit TimerQueue(ThreadPool& pool) : pool_(pool), thread_([this] { loop(); }) {}
  ~TimerQueue() { shutdown(); }

  void add(std::chrono::steady_clock::time_point at, CancelFlag flag, std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      timers_.emplace(at, Entry{std::move(flag), std::move(fn)});
    }
    cv_.notify_one();
  }

  void shutdown() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      timers_.clear();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    CancelFlag flag;
    std::function<void()> fn;
  };

  void loop() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      if (timers_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = timers_.begin();
      if (std::chrono::steady_clock::now() < it->first) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      Entry e = std::move(it->second);
      timers_.erase(it);
      if (!e.flag.cancelled()) pool_.post(std::move(e.fn));
    }
  }

  ThreadPool& pool_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, Entry> timers_;
  bool stopped_ = false;
  std::thread thread_;
};

Runtime::Runtime(RuntimeOptions opts) {
  size_t cores = std::max<size_t>(std::thread::hardware_concurrency(), 2);
  workers_ = std::make_unique<ThreadPool>(opts.workers ? opts.workers : cores, opts.max_threads);
  blocking_ = std::make_unique<ThreadPool>(opts.blocking_threads, opts.max_threads);
  timers_ = std::make_unique<TimerQueue>(*workers_);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn_detached(std::function<void()> fn) { workers_->post(std::move(fn)); }
void Runtime::spawn_blocking_detached(std::function<void()> fn) { blocking_->post(std::move(fn)); }

TimerHandle Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  CancelFlag flag;
  timers_->add(std::chrono::steady_clock::now() + delay, flag, std::move(fn));
  return TimerHandle(flag);
}

void Runtime::shutdown() {
  timers_->shutdown();
  workers_->shutdown();
  blocking_->shutdown();
}

size_t Runtime::worker_threads() const { return workers_->live(); }
size_t Runtime::blocking_threads() const { return blocking_->live(); }

}  // namespace korvale::fw
