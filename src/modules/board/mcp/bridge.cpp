#include "modules/board/mcp/bridge.hpp"

#include <algorithm>
#include <map>
#include <shared_mutex>
#include <vector>

#include "framework/window.hpp"
#include "modules/board/mcp/context.hpp"

namespace korvale::board::mcp::bridge {

namespace {

struct RateBucket {
  double tokens = kBucketSize;
  std::chrono::steady_clock::time_point last;
};

struct Pending {
  std::string board_id;
  fw::OneShotSender<Outcome> reply;
};

struct Bridge {
  std::mutex rate_mu;
  std::map<std::string, RateBucket, std::less<>> buckets;

  std::mutex locks_mu;
  std::map<std::string, std::shared_ptr<BoardLock>, std::less<>> locks;

  std::mutex pending_mu;
  std::map<std::string, Pending, std::less<>> pending;

  std::shared_mutex showing_mu;
  std::optional<std::string> showing;
  std::uint64_t showing_version = 0;
  fw::Notify showing_changed;
};

Bridge& bridge(const fw::AppHandle& app) { return app.state_or_default<Bridge>(); }

}  // namespace

void BoardLock::Guard::release() {
  if (!lock_) return;
  {
    std::lock_guard l(lock_->mu_);
    ++lock_->serving_;
  }
  lock_->cv_.notify_all();
  lock_.reset();
}

BoardLock::Guard BoardLock::acquire(const std::shared_ptr<BoardLock>& lock) {
  std::unique_lock l(lock->mu_);
  std::uint64_t ticket = lock->next_ticket_++;
  lock->cv_.wait(l, [&] { return lock->serving_ == ticket; });
  return Guard(lock);
}

bool allow_call(const fw::AppHandle& app, std::string_view agent) {
  auto now = mono_now(app);
  auto& b = bridge(app);
  std::lock_guard lock(b.rate_mu);
  auto it = b.buckets.find(agent);
  if (it == b.buckets.end()) it = b.buckets.emplace(std::string(agent), RateBucket{kBucketSize, now}).first;
  auto& bucket = it->second;
  double elapsed = std::max(0.0, std::chrono::duration<double>(now - bucket.last).count());
  bucket.tokens = std::min(bucket.tokens + kRefillPerSecond * elapsed, kBucketSize);
  bucket.last = std::max(now, bucket.last);
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return true;
  }
  return false;
}

std::shared_ptr<BoardLock> board_lock(const fw::AppHandle& app, std::string_view board_id) {
  auto& b = bridge(app);
  std::lock_guard lock(b.locks_mu);
  auto it = b.locks.find(board_id);
  if (it == b.locks.end()) it = b.locks.emplace(std::string(board_id), std::make_shared<BoardLock>()).first;
  return it->second;
}

void mark_ready(const fw::AppHandle& app, std::optional<std::string> reported) {
  auto& b = bridge(app);
  {
    std::lock_guard lock(b.pending_mu);
    for (auto it = b.pending.begin(); it != b.pending.end();) {
      if (!reported || it->second.board_id != *reported) {
        it->second.reply.send(Outcome{std::string(kMovedText)});
        it = b.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Every report is kept, also with nobody waiting: a later call must not
  // believe the canvas still shows a board it has left.
  {
    std::unique_lock lock(b.showing_mu);
    b.showing = std::move(reported);
    ++b.showing_version;
  }
  b.showing_changed.notify_waiters();
}

bool showing(const fw::AppHandle& app, std::string_view board_id) {
  auto& b = bridge(app);
  std::shared_lock lock(b.showing_mu);
  return b.showing && *b.showing == board_id;
}

fw::Notify::Waiter subscribe_showing(const fw::AppHandle& app) { return bridge(app).showing_changed.subscribe(); }

bool on_screen(const fw::AppHandle& app) {
  auto w = app.window("main");
  return w && w->is_visible();
}

void announce_activity(const fw::AppHandle& app, std::string_view client, std::string_view tool,
                       std::string_view board_id, std::string_view phase) {
  Json j = Json::object();
  j["client"] = cut_name(client);
  j["tool"] = cut_name(tool);
  j["board_id"] = cut_name(board_id);
  j["phase"] = std::string(phase);
  app.emit("board://mcp-activity", j);
}

fw::OneShotReceiver<Outcome> insert_pending(const fw::AppHandle& app, const std::string& request_id,
                                            std::string board_id) {
  auto [tx, rx] = fw::oneshot<Outcome>();
  auto& b = bridge(app);
  std::lock_guard lock(b.pending_mu);
  b.pending.insert_or_assign(request_id, Pending{std::move(board_id), std::move(tx)});
  return rx;
}

void deliver(const fw::AppHandle& app, std::string_view request_id, Outcome outcome) {
  auto& b = bridge(app);
  std::optional<Pending> entry;
  {
    std::lock_guard lock(b.pending_mu);
    auto it = b.pending.find(request_id);
    if (it == b.pending.end()) return;
    entry.emplace(std::move(it->second));
    b.pending.erase(it);
  }
  entry->reply.send(std::move(outcome));
}

void forget(const fw::AppHandle& app, std::string_view request_id) {
  auto& b = bridge(app);
  std::optional<Pending> entry;
  {
    std::lock_guard lock(b.pending_mu);
    auto it = b.pending.find(request_id);
    if (it == b.pending.end()) return;
    entry.emplace(std::move(it->second));
    b.pending.erase(it);
  }
}

std::size_t pending_count(const fw::AppHandle& app) {
  auto& b = bridge(app);
  std::lock_guard lock(b.pending_mu);
  return b.pending.size();
}

}  // namespace korvale::board::mcp::bridge
