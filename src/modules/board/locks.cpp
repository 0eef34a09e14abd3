#include "modules/board/locks.hpp"

namespace korvale::board::locks {

std::shared_ptr<std::mutex> LockMap::entry(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = locks_.find(id);
  if (it == locks_.end()) it = locks_.emplace(std::string(id), std::make_shared<std::mutex>()).first;
  return it->second;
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
