// The exchange that lets the board editor save every open board before the
// application exits: emit "board://flush", wait for `board_flush_done`.
#pragma once

#include "framework/app.hpp"
#include "framework/sync.hpp"

namespace korvale::board::flush {

// Process-wide notice woken by `board_flush_done`. A notice given while
// nobody waits is lost.
fw::Notify& FLUSHED();

// Subscribes to the notice, emits "board://flush" with null to all windows,
// then waits for the notice at most 1 s, or until the application stops.
// Blocks the calling task.
void flush_open_boards(const fw::WeakAppHandle& app);

// The body of `board_flush_done`: wakes every current waiter.
Result<void> board_flush_done();

}  // namespace korvale::board::flush
