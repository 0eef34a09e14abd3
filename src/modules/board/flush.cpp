#include "modules/board/flush.hpp"

#include <chrono>

namespace korvale::board::flush {

fw::Notify& FLUSHED() {
  static fw::Notify notice;
  return notice;
}

void flush_open_boards(const fw::AppHandle& app) {
  // Subscribe first so an answer that arrives at once is not lost.
  auto waiter = FLUSHED().subscribe();
  app.emit("board://flush", nullptr);
  waiter.wait_for(std::chrono::seconds(1));
}

Result<void> board_flush_done() {
  FLUSHED().notify_waiters();
  return {};
}

}  // namespace korvale::board::flush
