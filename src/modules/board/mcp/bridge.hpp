// The canvas bridge: the native side of handing canvas tool calls to the
// board editor in the main window. It keeps each agent's call budget, one
// first-come-first-served lock per board, the requests handed to the canvas
// and not yet answered, and the board the canvas last reported as open.
//
// Every table has its own mutex, held only for map work; no call holds two.
// `deliver` and `mark_ready` never wait (they run on the main thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <expected>

#include "framework/app.hpp"
#include "framework/sync.hpp"

namespace korvale::board::mcp::bridge {

// Call budget: 30 in a burst, refilled at 3 a second.
inline constexpr double kBucketSize = 30.0;
inline constexpr double kRefillPerSecond = 3.0;

inline constexpr std::string_view kMovedText = "the canvas moved to another board before this could run — retry";

// The canvas's answer to one request: a result value or an error text.
struct Outcome {
  std::variant<Json, std::string> value;
  bool ok() const { return value.index() == 0; }
};

// A board's turn lock: waiters acquire it in the order they asked.
class BoardLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<BoardLock> lock) : lock_(std::move(lock)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& o) noexcept {
      release();
      lock_ = std::move(o.lock_);
      return *this;
    }
    ~Guard() { release(); }
    void release();
    explicit operator bool() const { return lock_ != nullptr; }

   private:
    std::shared_ptr<BoardLock> lock_;
  };
  // Takes a ticket and waits for its turn.
  static Guard acquire(const std::shared_ptr<BoardLock>& lock);
  // Tickets taken and not yet released (the holder included).
  std::uint64_t queued() {
    std::lock_guard l(mu_);
    return next_ticket_ - serving_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// True when the agent may make one more call now (and spends it).
bool allow_call(const fw::AppHandle& app, std::string_view agent);
// The same lock object for the same board id every time.
std::shared_ptr<BoardLock> board_lock(const fw::AppHandle& app, std::string_view board_id);

// The canvas reports the board it shows (or none): pending requests for any
// other board fail with `kMovedText`, and the report is kept in the showing
// cell, waking every subscriber.
void mark_ready(const fw::AppHandle& app, std::optional<std::string> reported);
bool showing(const fw::AppHandle& app, std::string_view board_id);
// The showing cell's change notifier: subscribe before the work that may
// report, then wait; `showing` tells what was reported.
fw::Notify::Waiter subscribe_showing(const fw::AppHandle& app);
// Whether the window "main" exists and is visible.
bool on_screen(const fw::AppHandle& app);

// Emits "board://mcp-activity" {client, tool, board_id, phase}.
void announce_activity(const fw::AppHandle& app, std::string_view client, std::string_view tool,
                       std::string_view board_id, std::string_view phase);

// Stores a pending request under `request_id` (replacing one of that id) and
// answers the receiver of its outcome; the channel closes when it is dropped.
fw::OneShotReceiver<Outcome> insert_pending(const fw::AppHandle& app, const std::string& request_id,
                                            std::string board_id);
// Completes the waiting request; unknown ids are ignored.
void deliver(const fw::AppHandle& app, std::string_view request_id, Outcome outcome);
// Drops a request whose wait ended.
void forget(const fw::AppHandle& app, std::string_view request_id);
// Requests pending now (tests).
std::size_t pending_count(const fw::AppHandle& app);

// -- Handing one call to the canvas ------------------------------------------

// The waits, in whole seconds as the messages name them. Tests shrink the
// real waits through `set_wait_scale`; the messages keep these numbers.
inline constexpr int kOpenWaitSeconds = 10;
inline constexpr int kAnswerWaitSeconds = 20;
inline constexpr int kImageAnswerWaitSeconds = 45;
// Real waits are `seconds × scale` (1 unless a test sets it).
void set_wait_scale(const fw::AppHandle& app, double scale);
std::chrono::nanoseconds wait_length(const fw::AppHandle& app, int seconds);
// The answer wait of a tool: 45 s for the two image tools, else 20 s.
int answer_wait_seconds(std::string_view tool);

// How a hand-over to the canvas failed.
enum class FailureKind {
  NotOpen,   // the board did not report as open in time (-32003)
  NoAnswer,  // the canvas did not answer in time (-32004)
  Failed,    // the canvas answered with an error, or the channel closed
};
struct CanvasFailure {
  FailureKind kind;
  std::string message;
};

// Brings the board on screen. When the canvas last reported this board: with
// the main window hidden, the two image tools leave it hidden and every other
// tool restores and shows it without focus. Otherwise the main window comes
// forward, "app://open-board" carries the board id, and the call waits (10 s)
// for the canvas to report the board. It subscribes to the report before it
// emits, so a quick report is never missed.
std::expected<void, CanvasFailure> ensure_showing(const fw::AppHandle& app, std::string_view board_id,
                                                  std::string_view tool);

// Emits "board://mcp-request" {request_id, board_id, client, tool, args} and
// waits (20 or 45 s) for the canvas's answer through `deliver`.
std::expected<Json, CanvasFailure> dispatch(const fw::AppHandle& app, std::string_view board_id,
                                            std::string_view client, std::string_view tool, Json prepared);

}  // namespace korvale::board::mcp::bridge
