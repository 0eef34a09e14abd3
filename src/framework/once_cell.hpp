// A cell written at most once and read many times (process-wide handles).
// Thread-safe. `reset()` exists for tests that build a fresh app per case.
#pragma once

#include <mutex>
#include <optional>

namespace korvale::fw {

template <class T>
class OnceCell {
 public:
  // Stores `v` if the cell is empty; answers false when it was already set.
  bool set(T v) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_.emplace(std::move(v));
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  bool is_set() const {
    std::lock_guard lock(mu_);
    return value_.has_value();
  }
  void reset() {
    std::lock_guard lock(mu_);
    value_.reset();
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

}  // namespace korvale::fw
