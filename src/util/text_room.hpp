// Room for large texts, handed from the owner that is done with one to the
// next that needs one: a long message line the IPC transport receives becomes
// a scene the board store keeps, and the scene a save replaces goes back here
// to receive a later line. Buffers this large are otherwise mapped afresh for
// every message (and zeroed page by page as they fill). At most MAX_KEPT
// buffers of MIN_BYTES to MAX_BYTES of capacity are kept, the largest first.
// Thread-safe; what is let go is freed outside the lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvale::util {

class TextRoom {
 public:
  static constexpr std::size_t MAX_KEPT = 2;
  static constexpr std::size_t MIN_BYTES = std::size_t{1} << 20;
  static constexpr std::size_t MAX_BYTES = std::size_t{32} << 20;

  // An empty string with a capacity of at least `n`, when a kept one is that
  // large (the smallest such); else an empty string without room.
  std::string take(std::size_t n) {
    std::lock_guard lock(mu_);
    std::size_t best = kept_.size();
    for (std::size_t i = 0; i < kept_.size(); ++i)
      if (kept_[i].capacity() >= n && (best == kept_.size() || kept_[i].capacity() < kept_[best].capacity())) best = i;
    if (best == kept_.size()) return {};
    std::string out = std::move(kept_[best]);
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
    return out;
  }

  // Keeps `text`'s buffer (its contents are dropped) if it is of a size worth
  // keeping, in place of the smallest kept one when there are MAX_KEPT.
  void give(std::string&& text) {
    if (text.capacity() < MIN_BYTES || text.capacity() > MAX_BYTES) return;
    std::string dropped;
    text.clear();
    std::lock_guard lock(mu_);
    if (kept_.size() < MAX_KEPT) {
      kept_.push_back(std::move(text));
      return;
    }
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < kept_.size(); ++i)
      if (kept_[i].capacity() < kept_[smallest].capacity()) smallest = i;
    if (kept_[smallest].capacity() >= text.capacity()) {
      dropped = std::move(text);
      return;
    }
    dropped = std::exchange(kept_[smallest], std::move(text));
  }

  std::size_t kept() {
    std::lock_guard lock(mu_);
    return kept_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> kept_;
};

}  // namespace korvale::util
