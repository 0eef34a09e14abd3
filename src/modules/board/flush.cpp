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
  std::stop_token stop;
  {
    auto app = weak.upgrade();
    if (!app) return;
    stop = app->root_stop();
    app->emit("board://flush", nullptr);
  }
  // Without a handle, so the application may go meanwhile; a second exit
  // request (which stops the application) ends the wait at once.
  waiter.wait_for(std::chrono::seconds(1), stop);
}

Result<void> board_flush_done() {
  FLUSHED().notify_waiters();
  return {};
}

}  // namespace korvale::board::flush
