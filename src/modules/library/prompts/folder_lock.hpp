// One rule for a prompt folder or the draft folder, within this process:
// what writes into it and what removes or moves it whole never overlap.
//
// Writers (imports, captures, dictation appends, body and to-do saves, the
// annotation layer) hold the folder `for_writing` while they put a file in
// it; many writers may hold it at once (each file still has its own lock,
// file_lock.hpp, and ids their reservation). Promotion of the draft, deletion
// of a prompt and clearing hold it `for_removing`, alone. A remover waits for
// the writers inside and, while it waits, no new writer gets in, so a write
// lands either wholly before the copy or removal (and goes with it) or
// wholly after it (and finds the folder gone, or a new, empty draft).
//
// The lock is keyed by the folder's canonical path (file_lock::key_of), so
// it still works for a folder that was just removed. A writer that holds it
// checks that its prompt's folder still exists before it writes, and never
// recreates a prompt folder: a deleted prompt stays deleted.
//
// Order: the folder lock before a file lock or an id reservation, never the
// other way round. Guards are not bound to a thread and are not re-entrant.
// No holder keeps it across a language-model call or an interactive capture;
// a video's writers keep it through its frame extraction and transcription,
// so a delete of that prompt waits for them.
// The registry keeps an entry only while someone holds or waits. Thread-safe.
//
// Every wait ends when the process stops (util::process_stop(), requested as
// the application ends): a writer or remover still waiting then gets
// "the application is stopping" and holds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>

#include "util/children.hpp"
#include "util/result.hpp"

namespace korvale::prompts::folder_lock {

struct Slot;
class Guard;

inline constexpr std::string_view STOPPING = "the application is stopping";

// Waits while a remover holds or waits for `folder`, then holds it beside
// other writers. `stop` ends the wait (STOPPING); tests give their own.
Result<Guard> for_writing(const std::filesystem::path& folder, std::stop_token stop = util::process_stop());
// Waits until nobody holds `folder`, then holds it alone (STOPPING as above).
Result<Guard> for_removing(const std::filesystem::path& folder, std::stop_token stop = util::process_stop());

// Holds a folder until released or destroyed. Movable, not copyable.
class Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept;
  Guard& operator=(Guard&& other) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  void release();  // idempotent
  bool held() const { return slot_ != nullptr; }

 private:
  friend Result<Guard> for_writing(const std::filesystem::path& folder, std::stop_token stop);
  friend Result<Guard> for_removing(const std::filesystem::path& folder, std::stop_token stop);
  Guard(std::shared_ptr<Slot> slot, bool alone) : slot_(std::move(slot)), alone_(alone) {}
  std::shared_ptr<Slot> slot_;
  bool alone_ = false;
};

// for_writing, for a prompt's folder, which no writer ever makes: checked
// once held, a folder that is gone is refused with "prompt {its name} not
// found" (and nothing is held); STOPPING as above.
Result<Guard> for_writing_prompt(const std::filesystem::path& prompt_folder);

// How often `folder` has been held for removing in this process so far. A
// writer that lets go of a folder while it waits for the user (a capture's
// pick) and holds it again tells by this whether it may have been removed or
// cleared meanwhile.
std::uint64_t removals(const std::filesystem::path& folder);

// Folders currently held or waited for (0 when nobody is at work).
std::size_t busy_count();
// Writers and removers waiting for `folder` now.
std::size_t waiting(const std::filesystem::path& folder);

}  // namespace korvale::prompts::folder_lock
