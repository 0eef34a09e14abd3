#include "framework/runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace korvale::fw {

namespace {

// How long a worker above the base count waits for work before it retires.
constexpr auto kIdleRetire = std::chrono::seconds(10);

// One waiting worker. Waiters are woken last-in first-out, so work goes to
// the most recently idle threads and the others really are idle long enough
// to retire (a round-robin wake-up would keep every extra thread alive under
// a trickle of periodic tasks).
struct Waiter {
  std::condition_variable cv;
  bool woken = false;
};

// A queued task and the place in the code that spawned it.
struct Task {
  std::function<void()> fn;
  std::source_location where;
};

// Everything a worker touches lives here, shared between the pool and its threads.
struct PoolState {
  PoolState(size_t base, size_t max, const char* name) : base(base), max(max), name(name) {}

  const size_t base;
  const size_t max;
  const char* const name;

  std::mutex mu;
  std::vector<Waiter*> idle;                // waiting workers, most recent last
  std::deque<Task> queue;
  // The tasks running now, by thread: where each was spawned.
  std::vector<std::pair<std::thread::id, std::source_location>> running;
  std::vector<std::thread> threads;         // every started thread not yet joined
  std::vector<std::thread::id> retired;     // threads that left the loop, awaiting a join
  std::condition_variable left;             // a thread left the loop
  size_t live = 0;                          // threads inside the worker loop
  size_t waiting = 0;                       // threads blocked waiting for work
  size_t starting = 0;                      // threads created, not yet in the loop
  bool stopped = false;
  bool spawn_failed_logged = false;
};

thread_local const PoolState* tls_pool = nullptr;

// Runs one task; a throw out of it is logged with where the task was spawned
// and ends only that task (a one-shot result it would have sent closes
// unanswered), never the thread or the process.
void run_task(Task& task, const char* pool) noexcept {
  const auto thrown = [&](std::string_view what) {
    util::logf("runtime", "{} task spawned at {}:{} threw: {}", pool, task.where.file_name(), task.where.line(),
               what);
  };
  try {
    task.fn();
  } catch (const std::exception& e) {
    thrown(e.what());
  } catch (...) {
    thrown("unknown exception");
  }
}

void worker_loop(const std::shared_ptr<PoolState>& s) {
  tls_pool = s.get();
  std::unique_lock lock(s->mu);
  --s->starting;
  for (;;) {
    if (s->stopped) break;
    if (!s->queue.empty()) {
      auto task = std::move(s->queue.front());
      s->queue.pop_front();
      const auto me = std::this_thread::get_id();
      s->running.emplace_back(me, task.where);
      lock.unlock();
      run_task(task, s->name);
      task.fn = nullptr;  // captures (perhaps the last AppHandle) go outside the lock
      lock.lock();
      std::erase_if(s->running, [&](const auto& r) { return r.first == me; });
      continue;
    }
    Waiter me;  // lives until this thread takes the lock again, so wakers notify under it
    s->idle.push_back(&me);
    ++s->waiting;
    const bool woke = me.cv.wait_for(lock, kIdleRetire, [&] { return s->stopped || me.woken; });
    --s->waiting;
    if (!me.woken) std::erase(s->idle, &me);
    if (!woke && s->live > s->base) {
      s->retired.push_back(std::this_thread::get_id());
      break;
    }
  }
  if (s->stopped) s->retired.push_back(std::this_thread::get_id());
  --s->live;
  s->left.notify_all();
  tls_pool = nullptr;
}

}  // namespace

// A pool that grows while queued tasks outnumber the threads waiting for work,
// up to a hard ceiling. A thread that cannot be created leaves its task queued
// for the threads that exist (or the next attempt); it never ends the process.
class ThreadPool {
 public:
  ThreadPool(size_t base, size_t max, const char* name)
      : s_(std::make_shared<PoolState>(std::max<size_t>(base, 1), std::max(max, std::max<size_t>(base, 1)), name)) {}
  ~ThreadPool() { shutdown(); }

  void post(std::function<void()> fn, std::source_location where) {
    std::vector<std::thread> finished;
    std::deque<Task> dropped;
    {
      std::unique_lock lock(s_->mu);
      if (s_->stopped) {
        dropped.push_back({std::move(fn), where});  // destroyed unlocked below
      } else {
        reap_locked(finished);
        s_->queue.push_back({std::move(fn), where});
        grow_locked();
        if (!s_->idle.empty()) {
          Waiter* w = s_->idle.back();
          s_->idle.pop_back();
          w->woken = true;
          w->cv.notify_one();
        }
      }
    }
    for (auto& t : finished) t.join();
  }

  void shutdown() {
    std::vector<std::thread> threads;
    std::deque<Task> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->stopped = true;
      dropped.swap(s_->queue);
      threads.swap(s_->threads);
      for (Waiter* w : s_->idle) {
        w->woken = true;
        w->cv.notify_one();
      }
      s_->idle.clear();
    }
    dropped.clear();  // may release handles: done without the lock
    // Each thread is joined as soon as it has left its loop, whatever the
    // order: a process that ends before every task has (the exit's bounded
    // drain) then leaves no ended thread unjoined, only ones still at work.
    std::unique_lock lock(s_->mu);
    while (!threads.empty()) {
      s_->left.wait(lock, [&] { return !s_->retired.empty(); });
      std::vector<std::thread::id> ids;
      ids.swap(s_->retired);
      lock.unlock();
      for (auto id : ids) {
        auto it = std::find_if(threads.begin(), threads.end(), [&](auto& t) { return t.get_id() == id; });
        if (it == threads.end()) continue;  // joined by whoever reaped it
        if (it->joinable()) it->join();
        threads.erase(it);
      }
      lock.lock();
    }
  }

  size_t live() const {
    std::lock_guard lock(s_->mu);
    return s_->live;
  }
  size_t queued() const {
    std::lock_guard lock(s_->mu);
    return s_->queue.size();
  }
  bool is_worker() const { return tls_pool == s_.get(); }
  std::vector<std::source_location> running() const {
    std::lock_guard lock(s_->mu);
    std::vector<std::source_location> out;
    for (const auto& r : s_->running) out.push_back(r.second);
    return out;
  }

 private:
  // Starts threads while queued tasks outnumber the threads that will take
  // them (those waiting for work and those just started).
  void grow_locked() {
    while (s_->queue.size() > s_->waiting + s_->starting && s_->live < s_->max) {
      try {
        std::shared_ptr<PoolState> s = s_;
        s_->threads.emplace_back([s] { worker_loop(s); });
      } catch (const std::system_error& e) {
        if (!s_->spawn_failed_logged) {
          s_->spawn_failed_logged = true;
          util::logf("runtime", "{} pool: cannot start a thread ({}); tasks wait for a free one", s_->name, e.what());
        }
        return;
      }
      ++s_->live;
      ++s_->starting;
    }
  }

  void reap_locked(std::vector<std::thread>& out) {
    if (s_->retired.empty()) return;
    for (auto id : s_->retired) {
      auto it = std::find_if(s_->threads.begin(), s_->threads.end(), [&](auto& t) { return t.get_id() == id; });
      if (it != s_->threads.end()) {
        out.push_back(std::move(*it));
        s_->threads.erase(it);
      }
    }
    s_->retired.clear();
  }

  std::shared_ptr<PoolState> s_;
};

// One thread that fires closures at their deadlines onto the worker pool. The
// thread starts with the first timer; if it cannot be created the timers stay
// queued and the next `add` tries again. The thread never runs a closure nor
// drops one (the pool is shut down after this queue, so a post from here is
// always taken), so nothing it does can end the runtime.
class TimerQueue {
 public:
  explicit TimerQueue(ThreadPool& pool) : pool_(pool) {}
  ~TimerQueue() { shutdown(); }

  void add(std::chrono::steady_clock::time_point at, std::stop_token cancel, std::function<void()> fn,
           std::source_location where) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      timers_.emplace(at, Entry{std::move(cancel), std::move(fn), where});
      if (!thread_.joinable()) {
        try {
          thread_ = std::jthread([this] { loop(); });
        } catch (const std::system_error& e) {
          util::logf("runtime", "timer thread: {}", e.what());
        }
      }
    }
    cv_.notify_one();
  }

  void shutdown() {
    std::multimap<std::chrono::steady_clock::time_point, Entry> dropped;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      dropped.swap(timers_);
    }
    cv_.notify_all();
    dropped.clear();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    std::stop_token cancel;
    std::function<void()> fn;
    std::source_location where;
  };

  void loop() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      if (timers_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = timers_.begin();
      // A copy: the entry may be gone (shutdown, another timer) while we wait.
      const auto due = it->first;
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      Entry e = std::move(it->second);
      timers_.erase(it);
      lock.unlock();
      // Even a cancelled closure goes to a worker: dropping its captures may
      // free the application, which must not happen on this thread.
      pool_.post(
          [cancel = std::move(e.cancel), fn = std::move(e.fn)] {
            if (!cancel.stop_requested()) fn();
          },
          e.where);
      lock.lock();
    }
  }

  ThreadPool& pool_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, Entry> timers_;
  bool stopped_ = false;
  std::jthread thread_;
};

Runtime::Runtime(RuntimeOptions opts) {
  size_t cores = std::max<size_t>(std::thread::hardware_concurrency(), 2);
  workers_ = std::make_unique<ThreadPool>(opts.workers ? opts.workers : cores, opts.max_threads, "worker");
  blocking_ = std::make_unique<ThreadPool>(opts.blocking_threads, opts.max_threads, "blocking");
  timers_ = std::make_unique<TimerQueue>(*workers_);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn_detached(std::function<void()> fn, std::source_location where) {
  workers_->post(std::move(fn), where);
}
void Runtime::spawn_blocking_detached(std::function<void()> fn, std::source_location where) {
  blocking_->post(std::move(fn), where);
}

TimerHandle Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> fn, std::source_location where) {
  std::stop_source source;
  timers_->add(std::chrono::steady_clock::now() + delay, source.get_token(), std::move(fn), where);
  return TimerHandle(std::move(source));
}

void Runtime::shutdown() {
  if (on_own_thread()) {
    // A task cannot wait for its own thread to end.
    util::log_line("runtime", "shut down from one of its own tasks");
    std::abort();
  }
  std::lock_guard lock(shutdown_mu_);
  timers_->shutdown();
  workers_->shutdown();
  blocking_->shutdown();
}

size_t Runtime::worker_threads() const { return workers_->live(); }
size_t Runtime::blocking_threads() const { return blocking_->live(); }
size_t Runtime::queued_tasks() const { return workers_->queued() + blocking_->queued(); }
bool Runtime::on_own_thread() const { return workers_->is_worker() || blocking_->is_worker(); }

std::vector<std::string> Runtime::running_tasks() const {
  std::vector<std::string> out;
  for (const auto* pool : {workers_.get(), blocking_.get()})
    for (const auto& where : pool->running()) {
      std::string_view file = where.file_name();
      // From the source tree's root: "src/…" or "tests/…".
      for (std::string_view marker : {"/src/", "/tests/"})
        if (auto at = file.rfind(marker); at != std::string_view::npos) {
          file.remove_prefix(at + 1);
          break;
        }
      out.push_back(std::string(file) + ":" + std::to_string(where.line()) + " (" + where.function_name() + ")");
    }
  return out;
}

}  // namespace korvale::fw
