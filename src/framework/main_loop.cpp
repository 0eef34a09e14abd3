#include "framework/main_loop.hpp"

namespace korvale::fw {

bool MainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (finished_) return false;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
  return true;
}

bool MainLoop::is_main_thread() const {
  std::lock_guard lock(mu_);
  return main_id_ == std::this_thread::get_id();
}

void MainLoop::bind_current_thread() {
  std::lock_guard lock(mu_);
  main_id_ = std::this_thread::get_id();
}

std::optional<std::function<void()>> MainLoop::next_locked() {
  if (queue_.empty()) return std::nullopt;
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  return fn;
}

int MainLoop::run() {
  std::unique_lock lock(mu_);
  main_id_ = std::this_thread::get_id();
  running_ = true;
  while (!quit_) {
    if (auto fn = next_locked()) {
      lock.unlock();
      (*fn)();
      *fn = nullptr;
      lock.lock();
      continue;
    }
    cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
  }
  running_ = false;
  finished_ = true;
  // Closures still queued are dropped: their one-shot replies close, so any
  // thread waiting on them learns that the loop is gone.
  auto dropped = std::move(queue_);
  queue_.clear();
  lock.unlock();
  dropped.clear();
  return exit_code_;
}

void MainLoop::quit(int code) {
  {
    std::lock_guard lock(mu_);
    if (quit_) return;
    quit_ = true;
    exit_code_ = code;
  }
  cv_.notify_all();
}

void MainLoop::drain_until(const std::function<bool()>& ready) {
  std::unique_lock lock(mu_);
  for (;;) {
    lock.unlock();
    if (ready()) return;
    lock.lock();
    if (auto fn = next_locked()) {
      lock.unlock();
      (*fn)();
      *fn = nullptr;
      lock.lock();
      continue;
    }
    uint64_t seen = wakes_;
    lock.unlock();
    if (ready()) return;
    lock.lock();
    cv_.wait(lock, [&] { return wakes_ != seen || !queue_.empty(); });
  }
}

void MainLoop::wake() {
  {
    std::lock_guard lock(mu_);
    ++wakes_;
  }
  cv_.notify_all();
}

bool MainLoop::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool MainLoop::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

}  // namespace korvale::fw
