// A multi-producer queue whose waits end when stop is requested, and that
// several queues can share one wake-up for, so a thread waits on any of them
// at once (`wait_any`). Queues made on one `Bell` share its lock; the lock is
// held only to move items, never while anything else runs.
//
// Closed when `close()` is called or every sender is gone: receivers then
// drain what is queued and see none. Thread-safe; handles are cheap copies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <tuple>
#include <utility>

#include "framework/sync.hpp"

namespace korvale::remote::stop_queue {

using Clock = std::chrono::steady_clock;

struct Bell {
  std::mutex mu;
  std::condition_variable_any cv;
};

template <class T>
struct State {
  explicit State(std::shared_ptr<Bell> b) : bell(std::move(b)) {}
  std::shared_ptr<Bell> bell;
  std::deque<T> items;
  bool closed = false;
  // Under `bell->mu`.
  bool ready() const { return !items.empty() || closed; }
  std::optional<T> pop() {
    if (items.empty()) return std::nullopt;
    std::optional<T> out(std::move(items.front()));
    items.pop_front();
    return out;
  }
  void close() {
    {
      std::lock_guard lock(bell->mu);
      closed = true;
    }
    bell->cv.notify_all();
  }
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<State<T>> s) : state_(std::move(s)), guard_(std::make_shared<Guard>(state_)) {}
  // False when the queue is closed.
  bool send(T v) const {
    {
      std::lock_guard lock(state_->bell->mu);
      if (state_->closed) return false;
      state_->items.push_back(std::move(v));
    }
    state_->bell->cv.notify_all();
    return true;
  }
  void close() const { state_->close(); }

 private:
  struct Guard {
    explicit Guard(std::shared_ptr<State<T>> s) : s(std::move(s)) {}
    ~Guard() { s->close(); }
    std::shared_ptr<State<T>> s;
  };
  std::shared_ptr<State<T>> state_;
  std::shared_ptr<Guard> guard_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<State<T>> s) : state_(std::move(s)) {}

  // The next item; none once the queue is closed and drained, or on stop.
  std::optional<T> recv(const std::stop_token& stop) const {
    std::unique_lock lock(state_->bell->mu);
    state_->bell->cv.wait(lock, stop, [&] { return state_->ready(); });
    return state_->pop();
  }
  // As `recv`, also none after `d`.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d, const std::stop_token& stop = {}) const {
    std::unique_lock lock(state_->bell->mu);
    state_->bell->cv.wait_for(lock, stop, d, [&] { return state_->ready(); });
    return state_->pop();
  }
  std::optional<T> try_recv() const {
    std::lock_guard lock(state_->bell->mu);
    return state_->pop();
  }
  // Closed with nothing left to read.
  bool closed() const {
    std::lock_guard lock(state_->bell->mu);
    return state_->closed && state_->items.empty();
  }
  const std::shared_ptr<Bell>& bell() const { return state_->bell; }

 private:
  template <class... R>
  friend bool wait_any(const std::stop_token&, Clock::time_point, const R&...);
  bool ready_locked() const { return state_->ready(); }
  std::shared_ptr<State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::shared_ptr<Bell> bell = std::make_shared<Bell>()) {
  auto s = std::make_shared<State<T>>(std::move(bell));
  return {Sender<T>(s), Receiver<T>(s)};
}

// Waits until one of `rx` (all made on one bell) holds an item or has closed;
// false on stop or when `deadline` passes first.
template <class... R>
bool wait_any(const std::stop_token& stop, Clock::time_point deadline, const R&... rx) {
  auto& bell = *std::get<0>(std::forward_as_tuple(rx...)).bell();
  std::unique_lock lock(bell.mu);
  auto ready = [&] { return (rx.ready_locked() || ...); };
  if (deadline == Clock::time_point::max()) return bell.cv.wait(lock, stop, ready);
  return bell.cv.wait_until(lock, stop, deadline, ready);
}

// Closes `tx` when stop is requested, so a thread blocked on its receiver
// wakes at once. Keep the callback alive as long as the wait may run.
template <class T>
auto close_on_stop(const std::stop_token& stop, fw::Sender<T> tx) {
  return std::stop_callback(stop, [tx = std::move(tx)] { tx.close(); });
}

}  // namespace korvale::remote::stop_queue
