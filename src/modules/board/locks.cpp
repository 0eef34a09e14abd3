#include "modules/board/locks.hpp"

#include <algorithm>

namespace korvale::board::locks {

std::shared_ptr<std::mutex> LockMap::entry(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = locks_.find(id);
  if (it != locks_.end()) return it->second;
  if (locks_.size() >= sweep_at_) {
    // Copies are handed out under mu_ only, so a count of one means nobody
    // holds or waits for that mutex.
    std::erase_if(locks_, [](const auto& e) { return e.second.use_count() == 1; });
    sweep_at_ = std::max<std::size_t>(64, 2 * locks_.size());
  }
  return locks_.emplace(std::string(id), std::make_shared<std::mutex>()).first->second;
}

std::size_t LockMap::size() {
  std::lock_guard lock(mu_);
  return locks_.size();
}

LockMap& SAVE_LOCKS() {
  static LockMap map;
  return map;
}

BoardGuard board_write_guard(std::string_view id) { return BoardGuard(SAVE_LOCKS().entry(id)); }

}  // namespace korvale::board::locks
