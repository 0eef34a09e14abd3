// A replacement of a file in three steps, for writers that replace several
// files and want their flushes and renames in an order of their own:
// `stage` writes the bytes to a temporary sibling, `sync` flushes them to
// disk, `commit` renames the sibling over the target. The rename is made
// durable by flushing the folder afterwards (`sync_folder`), once for all the
// renames in that folder. A staged file dropped before `commit` removes its
// sibling, so a failed replacement leaves the target as it was.
//
// The sibling's name is the caller's (see atomic_file.hpp for the shapes and
// the start-up sweep). Error texts name the failed step: "write: {}",
// "sync: {}", "rename: {}". Move-only; one thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

class StagedFile {
 public:
  // Writes `bytes` to `partial` (same folder as `target`) with permission
  // bits `mode`, set before any byte is written.
  static Result<StagedFile> stage(const std::filesystem::path& target, const std::filesystem::path& partial,
                                  std::string_view bytes, mode_t mode = 0600);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Starts writing the bytes out without waiting (best effort), so that a
  // later flush of another file may carry this one's too; `sync` is still
  // what makes them durable.
  void start_sync();
  // Flushes the bytes to disk and closes the sibling. Once only.
  Result<void> sync();
  // Renames the sibling over the target; call after `sync`. Once only.
  Result<void> commit();

  const std::filesystem::path& target() const { return target_; }
  bool synced() const { return fd_ < 0; }
  // The written file's identity, which it keeps under the target's name.
  dev_t device() const { return dev_; }
  ino_t inode() const { return ino_; }

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path partial, int fd);
  void abandon();

  std::filesystem::path target_;
  std::filesystem::path partial_;
  int fd_ = -1;
  bool pending_ = false;  // the sibling exists and is ours to remove
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Flushes a folder's entries (renames, links, removals) to disk. Best effort:
// answers false when the folder could not be opened or flushed.
bool sync_folder(const std::filesystem::path& folder);

}  // namespace korvale::util
