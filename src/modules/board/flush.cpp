#include "modules/board/flush.hpp"

#include <chrono>

namespace korvale::board::flush {

fw::Notify& FLUSHED() {
  static fw::Notify notice;
  return notice;
}

void flush_open_boards(const fw::WeakAppHandle& weak) {
  // Subscribe first so an answer that arrives at once is not lost.
  auto waiter = FLUSHED().subscribe();
  {
    auto app = weak.upgrade();
    if (!app) return;
    app->emit("board://flush", nullptr);
  }
  // Without a handle, so the application may go meanwhile.
  waiter.wait_for(std::chrono::seconds(1));
}

Result<void> board_flush_done() {
  FLUSHED().notify_waiters();
  return {};
}

}  // namespace korvale::board::flush
