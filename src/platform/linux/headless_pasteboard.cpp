// The Linux pasteboard: an in-memory model of the general pasteboard.
#include <mutex>

#include "platform/pasteboard.hpp"

namespace korvale::platform {

namespace {

class MemoryPasteboard final : public Pasteboard {
 public:
  bool write_objects(std::vector<PasteboardItem> items) override {
    std::lock_guard lock(mu_);
    items_.clear();
    ++count_;
    if (refuse_next_) {
      refuse_next_ = false;
      return false;
    }
    items_ = std::move(items);
    return true;
  }
  std::optional<std::string> read_text() const override {
    std::lock_guard lock(mu_);
    for (const auto& i : items_)
      if (i.kind == PasteboardItem::Kind::Text) return i.data;
    return std::nullopt;
  }
  int64_t change_count() const override {
    std::lock_guard lock(mu_);
    return count_;
  }
  std::vector<PasteboardItem> items() const override {
    std::lock_guard lock(mu_);
    return items_;
  }

  void reset() {
    std::lock_guard lock(mu_);
    items_.clear();
    count_ = 0;
    refuse_next_ = false;
  }
  void refuse_next() {
    std::lock_guard lock(mu_);
    refuse_next_ = true;
  }

 private:
  mutable std::mutex mu_;
  std::vector<PasteboardItem> items_;
  int64_t count_ = 0;
  bool refuse_next_ = false;
};

// Process-wide like the system's pasteboard, and never destroyed: a worker
// of an application still running at exit may read it.
MemoryPasteboard& memory() {
  static MemoryPasteboard* p = new MemoryPasteboard();
  return *p;
}

}  // namespace

Pasteboard& pasteboard() { return memory(); }

namespace testing::pasteboard {
void reset() { memory().reset(); }
void refuse_next_write() { memory().refuse_next(); }
}  // namespace testing::pasteboard

}  // namespace korvale::platform
