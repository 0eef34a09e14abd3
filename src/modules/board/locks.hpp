// One lock per board, held across every step of a save (and of the other
// operations that change a board's files), so that one board's changes never
// interleave while different boards proceed in parallel.
//
// An entry nobody holds or waits for is dropped once the map has grown
// (it is made afresh on the next use), so the map stays as large as the
// boards in use. Callers test the id first, so only valid ids get entries. The
// map's own mutex is held only while an entry is found or made, never across
// a wait for a board's lock. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvale::board::locks {

class LockMap {
 public:
  // The board's mutex, made on first use; kept while anyone holds it.
  std::shared_ptr<std::mutex> entry(std::string_view id);
  // The number of entries now.
  std::size_t size();

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
  std::size_t sweep_at_ = 64;  // size that triggers the next sweep
};

// The process-wide map of save locks.
LockMap& SAVE_LOCKS();

// The held lock of one board; released when the guard is dropped.
class BoardGuard {
 public:
  explicit BoardGuard(std::shared_ptr<std::mutex> m) : mutex_(std::move(m)), lock_(*mutex_) {}

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

// Waits for the board's lock and holds it. `id` must be a valid board id.
BoardGuard board_write_guard(std::string_view id);

}  // namespace korvale::board::locks
