// Small synchronisation primitives shared by the runtime, the main loop and the modules.
//
// All types here are thread-safe. Handles (`OneShotSender`, `OneShotReceiver`,
// `Sender`, `Receiver`) are cheap copies of a shared pointer; the
// shared state lives as long as any handle to it.
//
// Cancellation is a `std::stop_token`: every wait has a form that takes one and
// returns as soon as stop is requested (answering nullopt or false, as for a
// timeout). `select` waits for the first of several receivers to become ready.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace korvale::fw {

// ---------------------------------------------------------------------------
// What a `select` waits on: a generation bumped by every receiver it watches.
class SelectWake {
 public:
  uint64_t generation() const {
    std::lock_guard lock(mu_);
    return generation_;
  }
  void wake() {
    {
      std::lock_guard lock(mu_);
      ++generation_;
    }
    cv_.notify_all();
  }
  // Waits until the generation moves past `seen`; false when stop came first.
  bool wait(uint64_t seen, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    return cv_.wait(lock, stop, [&] { return generation_ != seen; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  uint64_t generation_ = 0;
};

// The selects watching one channel; woken after the channel's own lock is released.
class SelectWatchers {
 public:
  void add(const std::shared_ptr<SelectWake>& w) {
    std::lock_guard lock(mu_);
    list_.push_back(w);
  }
  void remove(const std::shared_ptr<SelectWake>& w) {
    std::lock_guard lock(mu_);
    std::erase(list_, w);
  }
  void wake_all() {
    std::vector<std::shared_ptr<SelectWake>> copy;
    {
      std::lock_guard lock(mu_);
      if (list_.empty()) return;
      copy = list_;
    }
    for (auto& w : copy) w->wake();
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<SelectWake>> list_;
};

// ---------------------------------------------------------------------------
// One-shot channel: exactly one value travels from a sender to a receiver.
// When every sender is dropped without sending, the receiver sees "closed".
template <class T>
class OneShotState {
 public:
  void send(T value) {
    std::function<void()> waker;
    {
      std::lock_guard lock(mu_);
      if (value_ || done_) return;
      value_.emplace(std::move(value));
      done_ = true;
      waker = waker_;
    }
    cv_.notify_all();
    watchers_.wake_all();
    if (waker) waker();
  }
  void close() {
    std::function<void()> waker;
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
      waker = waker_;
    }
    cv_.notify_all();
    watchers_.wake_all();
    if (waker) waker();
  }
  bool ready() const {
    std::lock_guard lock(mu_);
    return done_;
  }
  // Blocks until a value or closure; nullopt when closed without a value.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    return take_locked();
  }
  // Also ends (nullopt) when stop is requested first.
  std::optional<T> recv(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return done_; });
    return take_locked();
  }
  // Waits at most `timeout`; nullopt on timeout or closure (see `ready()`).
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return done_; });
    return take_locked();
  }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop, timeout, [&] { return done_; });
    return take_locked();
  }
  std::optional<T> try_recv() {
    std::lock_guard lock(mu_);
    return take_locked();
  }
  // Called (from the sending thread) when the value arrives or the channel closes.
  void set_waker(std::function<void()> waker) {
    bool fire = false;
    {
      std::lock_guard lock(mu_);
      waker_ = std::move(waker);
      fire = done_;
    }
    if (fire && waker_) waker_();
  }
  SelectWatchers& watchers() { return watchers_; }

 private:
  std::optional<T> take_locked() {
    std::optional<T> out;
    if (value_) {
      out = std::move(value_);
      value_.reset();
    }
    return out;
  }
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> value_;
  bool done_ = false;
  std::function<void()> waker_;
  SelectWatchers watchers_;
};

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotState<T>> s)
      : state_(std::move(s)), guard_(std::make_shared<Guard>(state_)) {}
  void send(T value) const { state_->send(std::move(value)); }

 private:
  // Closes the channel when the last copy of this sender goes away unsent.
  struct Guard {
    explicit Guard(std::shared_ptr<OneShotState<T>> s) : s(std::move(s)) {}
    ~Guard() { s->close(); }
    std::shared_ptr<OneShotState<T>> s;
  };
  std::shared_ptr<OneShotState<T>> state_;
  std::shared_ptr<Guard> guard_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<OneShotState<T>> s) : state_(std::move(s)) {}
  std::optional<T> recv() const { return state_->recv(); }
  std::optional<T> recv(const std::stop_token& stop) const { return state_->recv(stop); }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d) const { return state_->recv_for(d); }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d, const std::stop_token& stop) const {
    return state_->recv_for(d, stop);
  }
  std::optional<T> try_recv() const { return state_->try_recv(); }
  bool ready() const { return state_->ready(); }
  void set_waker(std::function<void()> w) const { state_->set_waker(std::move(w)); }
  SelectWatchers& watchers() const { return state_->watchers(); }

 private:
  std::shared_ptr<OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto s = std::make_shared<OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

// ---------------------------------------------------------------------------
// Multi-producer channel, unbounded. `close()` (or dropping every sender) ends
// the stream: `recv()` then drains what is queued and answers nullopt.
template <class T>
class ChannelState {
 public:
  bool send(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_one();
    watchers_.wake_all();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    watchers_.wake_all();
  }
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_; });
    return pop_locked();
  }
  // Also ends (nullopt) when stop is requested first.
  std::optional<T> recv(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return !q_.empty() || closed_; });
    return pop_locked();
  }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, d, [&] { return !q_.empty() || closed_; });
    return pop_locked();
  }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop, d, [&] { return !q_.empty() || closed_; });
    return pop_locked();
  }
  std::optional<T> try_recv() {
    std::lock_guard lock(mu_);
    return pop_locked();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_ && q_.empty();
  }
  // Something to take: a value, or the end of the stream.
  bool ready() const {
    std::lock_guard lock(mu_);
    return !q_.empty() || closed_;
  }
  SelectWatchers& watchers() { return watchers_; }

 private:
  std::optional<T> pop_locked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> q_;
  bool closed_ = false;
  SelectWatchers watchers_;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState<T>> s)
      : state_(std::move(s)), guard_(std::make_shared<Guard>(state_)) {}
  // False when the channel is closed.
  bool send(T v) const { return state_->send(std::move(v)); }
  void close() const { state_->close(); }

 private:
  struct Guard {
    explicit Guard(std::shared_ptr<ChannelState<T>> s) : s(std::move(s)) {}
    ~Guard() { s->close(); }
    std::shared_ptr<ChannelState<T>> s;
  };
  std::shared_ptr<ChannelState<T>> state_;
  std::shared_ptr<Guard> guard_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
  std::optional<T> recv() const { return state_->recv(); }
  std::optional<T> recv(const std::stop_token& stop) const { return state_->recv(stop); }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d) const { return state_->recv_for(d); }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d, const std::stop_token& stop) const {
    return state_->recv_for(d, stop);
  }
  std::optional<T> try_recv() const { return state_->try_recv(); }
  bool closed() const { return state_->closed(); }
  bool ready() const { return state_->ready(); }
  SelectWatchers& watchers() const { return state_->watchers(); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// ---------------------------------------------------------------------------
// Waits until one of `receivers` (channel or one-shot receivers, mixed) is
// ready — a value to take, or its end — and answers the index of the first
// ready one in argument order; nullopt once stop is requested. Nothing is
// taken: the caller then calls `try_recv` (or `closed`) on that receiver.
//
//   while (auto i = select(stop, frames, commands)) {
//     if (*i == 0) { if (auto f = frames.try_recv()) ...; else if (frames.closed()) break; }
//     ...
//   }
template <class... Rs>
std::optional<size_t> select(const std::stop_token& stop, const Rs&... receivers) {
  static_assert(sizeof...(Rs) > 0);
  auto wake = std::make_shared<SelectWake>();
  (receivers.watchers().add(wake), ...);
  std::optional<size_t> out;
  for (;;) {
    const uint64_t seen = wake->generation();
    size_t i = 0;
    std::optional<size_t> first;
    ((first || !receivers.ready() ? void(++i) : void(first = i)), ...);
    if (first) {
      out = first;
      break;
    }
    if (!wake->wait(seen, stop)) break;
  }
  (receivers.watchers().remove(wake), ...);
  return out;
}

// ---------------------------------------------------------------------------
// Wakes only the waiters subscribed at the time of `notify_waiters()`; a
// notification with nobody waiting is lost. Subscribe first, then start the
// work that may notify, then wait:
//
//   auto w = notify.subscribe();
//   start_flush();
//   w.wait_for(1s);
class Notify {
  struct Inner {
    std::mutex mu;
    std::condition_variable_any cv;
    uint64_t generation = 0;
  };

 public:
  class Waiter {
   public:
    // True when notified, false on timeout (or when stop was requested first).
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> d) {
      std::unique_lock lock(inner_->mu);
      return inner_->cv.wait_for(lock, d, [&] { return inner_->generation != seen_; });
    }
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> d, const std::stop_token& stop) {
      std::unique_lock lock(inner_->mu);
      return inner_->cv.wait_for(lock, stop, d, [&] { return inner_->generation != seen_; });
    }
    void wait() {
      std::unique_lock lock(inner_->mu);
      inner_->cv.wait(lock, [&] { return inner_->generation != seen_; });
    }
    // True when notified, false when stop was requested first.
    bool wait(const std::stop_token& stop) {
      std::unique_lock lock(inner_->mu);
      return inner_->cv.wait(lock, stop, [&] { return inner_->generation != seen_; });
    }
    bool notified() const {
      std::lock_guard lock(inner_->mu);
      return inner_->generation != seen_;
    }

   private:
    friend class Notify;
    Waiter(std::shared_ptr<Inner> inner, uint64_t seen) : inner_(std::move(inner)), seen_(seen) {}
    std::shared_ptr<Inner> inner_;
    uint64_t seen_;
  };

  // Copies share one notifier.
  Notify() : inner_(std::make_shared<Inner>()) {}

  Waiter subscribe() const {
    std::lock_guard lock(inner_->mu);
    return Waiter(inner_, inner_->generation);
  }
  void notify_waiters() const {
    {
      std::lock_guard lock(inner_->mu);
      ++inner_->generation;
    }
    inner_->cv.notify_all();
  }

 private:
  std::shared_ptr<Inner> inner_;
};

// ---------------------------------------------------------------------------
// Cancellation of one piece of work at a time: the work takes the token of a
// fresh source (`renew`), and `request_stop` stops the current one (a stop
// before the next `renew` is forgotten by it).
class StopCell {
 public:
  std::stop_token renew() {
    std::lock_guard lock(mu_);
    source_ = std::stop_source();
    return source_.get_token();
  }
  std::stop_token token() const {
    std::lock_guard lock(mu_);
    return source_.get_token();
  }
  void request_stop() {
    std::stop_source s;
    {
      std::lock_guard lock(mu_);
      s = source_;
    }
    s.request_stop();  // stop callbacks run here, outside the lock
  }

 private:
  mutable std::mutex mu_;
  std::stop_source source_;
};

}  // namespace korvale::fw
