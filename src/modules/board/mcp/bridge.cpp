#include "modules/board/mcp/bridge.hpp"

#include <algorithm>
#include <map>
#include <shared_mutex>
#include <vector>

#include <atomic>

#include <fmt/format.h>

#include "framework/window.hpp"
#include "modules/board/mcp/context.hpp"
#include "modules/ui/window/main_window.hpp"
#include "util/uuid.hpp"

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

  std::size_t buckets_sweep_at = 64;

  std::mutex locks_mu;
  std::map<std::string, std::shared_ptr<BoardLock>, std::less<>> locks;
  std::size_t locks_sweep_at = 64;

  std::mutex pending_mu;
  std::map<std::string, Pending, std::less<>> pending;

  std::shared_mutex showing_mu;
  std::optional<std::string> showing;
  std::uint64_t showing_version = 0;
  fw::Notify showing_changed;

  std::atomic<double> wait_scale{1.0};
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
  if (it == b.buckets.end()) {
    if (b.buckets.size() >= b.buckets_sweep_at) {
      // A bucket that has refilled to the top is the same as none.
      std::erase_if(b.buckets, [&](const auto& e) {
        double elapsed = std::max(0.0, std::chrono::duration<double>(now - e.second.last).count());
        return e.second.tokens + kRefillPerSecond * elapsed >= kBucketSize;
      });
      b.buckets_sweep_at = std::max<std::size_t>(64, 2 * b.buckets.size());
    }
    it = b.buckets.emplace(std::string(agent), RateBucket{kBucketSize, now}).first;
  }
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
  if (it != b.locks.end()) return it->second;
  if (b.locks.size() >= b.locks_sweep_at) {
    // Handles are copied out under locks_mu only: a count of one means no
    // call holds or waits for that board's turn, so a fresh lock is the same.
    std::erase_if(b.locks, [](const auto& e) { return e.second.use_count() == 1; });
    b.locks_sweep_at = std::max<std::size_t>(64, 2 * b.locks.size());
  }
  return b.locks.emplace(std::string(board_id), std::make_shared<BoardLock>()).first->second;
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

void set_wait_scale(const fw::AppHandle& app, double scale) { bridge(app).wait_scale.store(scale); }

std::chrono::nanoseconds wait_length(const fw::AppHandle& app, int seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
      static_cast<double>(seconds) * bridge(app).wait_scale.load()));
}

int answer_wait_seconds(std::string_view tool) {
  return tool == "export_to_image" || tool == "get_board_preview" ? kImageAnswerWaitSeconds : kAnswerWaitSeconds;
}

// What a canvas call answers when the application quits while it waits.
constexpr const char* kQuitting = "the application is quitting";

std::expected<void, CanvasFailure> ensure_showing(const fw::AppHandle& app, std::string_view board_id,
                                                  std::string_view tool) {
  if (showing(app, board_id)) {
    if (on_screen(app) || tool == "export_to_image" || tool == "get_board_preview") return {};
    if (auto w = app.window("main")) {
      window::main_window::restore_plain_window(app, *w);
      (void)w->show();
    }
    return {};
  }
  (void)window::main_window::show_main_window(app);
  const auto deadline = std::chrono::steady_clock::now() + wait_length(app, kOpenWaitSeconds);
  auto waiter = subscribe_showing(app);
  const std::stop_token stop = app.root_stop();
  app.emit("app://open-board", Json(std::string(board_id)));
  for (;;) {
    if (showing(app, board_id)) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !waiter.wait_for(deadline - now, stop)) {
      if (showing(app, board_id)) return {};
      if (stop.stop_requested()) return std::unexpected(CanvasFailure{FailureKind::Failed, kQuitting});
      return std::unexpected(
          CanvasFailure{FailureKind::NotOpen, fmt::format("the board did not open within {}s", kOpenWaitSeconds)});
    }
    // Subscribed again before the cell is read, so no later report is lost.
    waiter = subscribe_showing(app);
  }
}

std::expected<Json, CanvasFailure> dispatch(const fw::AppHandle& app, std::string_view board_id,
                                            std::string_view client, std::string_view tool, Json prepared) {
  const std::string request_id = util::uuid_v4();
  auto reply = insert_pending(app, request_id, std::string(board_id));
  Json request = Json::object();
  request["request_id"] = request_id;
  request["board_id"] = std::string(board_id);
  request["client"] = std::string(client);
  request["tool"] = std::string(tool);
  request["args"] = std::move(prepared);
  app.emit("board://mcp-request", request);
  const int seconds = answer_wait_seconds(tool);
  const std::stop_token stop = app.root_stop();
  auto outcome = reply.recv_for(wait_length(app, seconds), stop);
  if (!outcome) outcome = reply.try_recv();  // answered just as the wait ended
  if (!outcome && stop.stop_requested()) {
    forget(app, request_id);
    return std::unexpected(CanvasFailure{FailureKind::Failed, kQuitting});
  }
  if (!outcome && reply.ready())
    return std::unexpected(CanvasFailure{FailureKind::Failed, "the canvas closed before it answered"});
  if (!outcome) {
    forget(app, request_id);
    if (!(outcome = reply.try_recv()))
      return std::unexpected(
          CanvasFailure{FailureKind::NoAnswer, fmt::format("the canvas did not answer within {}s", seconds)});
  }
  if (outcome->ok()) return std::get<Json>(std::move(outcome->value));
  return std::unexpected(CanvasFailure{FailureKind::Failed, std::get<std::string>(std::move(outcome->value))});
}

}  // namespace korvale::board::mcp::bridge
