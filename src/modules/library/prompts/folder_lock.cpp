#include "modules/library/prompts/folder_lock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "modules/library/prompts/file_lock.hpp"

namespace korvale::prompts::folder_lock {

namespace fs = std::filesystem;

struct Slot {
  std::string key;
  std::size_t writers = 0;          // writers inside
  bool removing = false;            // a remover inside
  std::size_t removers_waiting = 0; // removers queued: new writers wait behind them
  std::size_t users = 0;            // holders and waiters; the entry goes at 0
  std::condition_variable_any cv;
};

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Slot>> slots;
  // Removers let in, per folder; kept for the process's life (one small
  // entry per folder ever removed or cleared).
  std::map<std::string, std::uint64_t> removals;
};

// Process-wide: the folders are shared by everything in the process. The
// slots are empty whenever nobody is at work, so no hold outlives a test.
Registry& registry() {
  static Registry r;
  return r;
}

std::shared_ptr<Slot> enter(Registry& r, const fs::path& folder) {
  auto key = file_lock::key_of(folder).string();
  auto& slot = r.slots[key];
  if (!slot) {
    slot = std::make_shared<Slot>();
    slot->key = key;
  }
  ++slot->users;
  return slot;
}

// A waiter the stop ended: it holds nothing and its entry may go.
Result<Guard> leave(Registry& r, const std::shared_ptr<Slot>& s) {
  if (--s->users == 0) r.slots.erase(s->key);
  return fail(std::string(STOPPING));
}

}  // namespace

Result<Guard> for_writing(const fs::path& folder, std::stop_token stop) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  auto s = enter(r, folder);
  if (!s->cv.wait(lock, stop, [&] { return !s->removing && s->removers_waiting == 0; })) return leave(r, s);
  ++s->writers;
  return Guard(std::move(s), false);
}

Result<Guard> for_removing(const fs::path& folder, std::stop_token stop) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  auto s = enter(r, folder);
  ++s->removers_waiting;
  const bool turn = s->cv.wait(lock, stop, [&] { return !s->removing && s->writers == 0; });
  --s->removers_waiting;
  if (!turn) {
    // Writers queued behind this remover may go on.
    s->cv.notify_all();
    return leave(r, s);
  }
  s->removing = true;
  ++r.removals[s->key];
  return Guard(std::move(s), true);
}

Result<Guard> for_writing_prompt(const fs::path& prompt_folder) {
  auto guard = for_writing(prompt_folder);
  if (!guard) return guard;
  std::error_code ec;
  if (!fs::is_directory(prompt_folder, ec)) return fail("prompt " + prompt_folder.filename().string() + " not found");
  return guard;
}

void Guard::release() {
  if (!slot_) return;
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    if (alone_)
      slot_->removing = false;
    else
      --slot_->writers;
    if (--slot_->users == 0) r.slots.erase(slot_->key);
  }
  slot_->cv.notify_all();
  slot_.reset();
}

Guard::Guard(Guard&& other) noexcept : slot_(std::move(other.slot_)), alone_(other.alone_) {}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
    alone_ = other.alone_;
  }
  return *this;
}

Guard::~Guard() { release(); }

std::uint64_t removals(const fs::path& folder) {
  const auto key = file_lock::key_of(folder).string();
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.removals.find(key);
  return it == r.removals.end() ? 0 : it->second;
}

std::size_t busy_count() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.slots.size();
}

std::size_t waiting(const fs::path& folder) {
  const auto key = file_lock::key_of(folder).string();
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.slots.find(key);
  if (it == r.slots.end()) return 0;
  const Slot& s = *it->second;
  return s.users - s.writers - (s.removing ? 1 : 0);
}

}  // namespace korvale::prompts::folder_lock
