// One writer at a time per file, within this process.
//
// Writers of a prompt's "prompt.md", its "tasks.json" and the draft's
// "draft.md" load the file, change it and save it back. Two such writers of
// the same file at once would lose one change, so each holds the file's lock
// from its load to its save. The lock is keyed by the file's canonical path
// (existing folders resolved through symbolic links, "." and ".." removed),
// so two spellings of one file share one lock.
//
// A lock is not bound to a thread: it may be taken on one thread and released
// on another, and held while the holder waits for work it handed to the
// blocking pool. A holder never keeps it across a language-model call or an
// interactive capture. Locks are not re-entrant: a holder that asks again for
// the same file waits forever.
//
// The registry keeps an entry only while someone holds or waits for it, so it
// is empty whenever no writer is at work. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace korvale::prompts::file_lock {

struct Slot;

// Holds one file's lock until released or destroyed. Movable, not copyable.
class Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  // Lets the next writer in; idempotent.
  void release();
  bool held() const { return slot_ != nullptr; }

 private:
  friend Guard acquire(const std::filesystem::path& file);
  explicit Guard(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

// Waits until no other holder has `file`, then holds it.
Guard acquire(const std::filesystem::path& file);

// The key `file` is locked under.
std::filesystem::path key_of(const std::filesystem::path& file);

// Files currently held or waited for (0 when every writer is done).
std::size_t busy_count();

// Writers waiting for `file`'s lock now, the holder not counted.
std::size_t waiting(const std::filesystem::path& file);

}  // namespace korvale::prompts::file_lock
