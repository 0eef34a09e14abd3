#include "modules/library/prompts/file_lock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace korvale::prompts::file_lock {

namespace fs = std::filesystem;

struct Slot {
  std::string key;
  bool held = false;
  std::size_t users = 0;  // holder and waiters; the entry goes when it drops to 0
  std::condition_variable cv;
};

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Slot>> slots;
};

// Process-wide on purpose: the files are shared by every part of the process.
// It holds nothing while no writer is at work, so no state outlives a test.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

fs::path key_of(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  if (ec) abs = file;
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal();
  return canon;
}

Guard acquire(const fs::path& file) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  auto key = key_of(file).string();
  auto& slot = r.slots[key];
  if (!slot) {
    slot = std::make_shared<Slot>();
    slot->key = key;
  }
  auto s = slot;
  ++s->users;
  s->cv.wait(lock, [&] { return !s->held; });
  s->held = true;
  return Guard(std::move(s));
}

void Guard::release() {
  if (!slot_) return;
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    slot_->held = false;
    if (--slot_->users == 0) r.slots.erase(slot_->key);
  }
  slot_->cv.notify_one();
  slot_.reset();
}

Guard::Guard(Guard&& other) noexcept : slot_(std::move(other.slot_)) {}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Guard::~Guard() { release(); }

std::size_t busy_count() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.slots.size();
}

std::size_t waiting(const fs::path& file) {
  auto& r = registry();
  const auto key = key_of(file).string();
  std::lock_guard lock(r.mu);
  auto it = r.slots.find(key);
  if (it == r.slots.end()) return 0;
  return it->second->users - (it->second->held ? 1 : 0);
}

}  // namespace korvale::prompts::file_lock
