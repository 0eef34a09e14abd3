// What a save keeps in memory of the scene it stored, per board, so that the
// next save of that board compares against it instead of reading and
// parsing "board.json" again.
//
// An entry is tied to the file it describes by a stamp (device, inode, size,
// modification and change times, taken from the open file). Every writer
// replaces "board.json" whole or changes it in place, so any other write
// (another program, a move of the folder) leaves a file whose stamp differs,
// and the entry is not used. The board's other writers in this process
// (deletion, restoring, purging) also drop the entry outright.
//
// The cache holds at most MAX_BOARDS boards and MAX_BYTES of scene text,
// dropping the least recently used first. Entries are immutable once kept
// and shared with the saves that use them. Thread-safe; the lock is held only
// to find, add or drop an entry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app.hpp"
#include "modules/board/scene.hpp"

namespace korvale::board::scene_cache {

// Identity and times of an open file; equal stamps mean the same file,
// unchanged as far as the file system tells.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0, mtime_nsec = 0;
  std::int64_t ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const Stamp&) const = default;
};
// The stamp of an open regular file; none for anything else or on failure.
std::optional<Stamp> stamp_of(int fd);

// One board's stored scene: its stamp, its parsed form, its live elements
// (as board::scene::count_live_elements counts them, 0 when it gives none)
// and whether a save of this process wrote the file and flushed it.
struct Kept {
  Stamp stamp;
  scene::Parsed parsed;
  std::uint32_t live = 0;
  bool flushed = false;
};

class SceneCache {
 public:
  static constexpr std::size_t MAX_BOARDS = 4;
  static constexpr std::uint64_t MAX_BYTES = std::uint64_t{64} << 20;

  // `max_boards` 0 keeps nothing: every save reads the stored scene.
  explicit SceneCache(std::size_t max_boards = MAX_BOARDS) : max_boards_(max_boards) {}

  // The board's entry when its stamp is `stamp`; an entry with another stamp
  // is dropped.
  std::shared_ptr<const Kept> find(std::string_view id, const Stamp& stamp);
  // Replaces the board's entry. A scene above MAX_BYTES is not kept.
  void keep(std::string_view id, std::shared_ptr<const Kept> kept);
  void forget(std::string_view id);
  std::size_t size();

 private:
  const std::size_t max_boards_;
  std::mutex mu_;
  // Most recently used first.
  std::list<std::pair<std::string, std::shared_ptr<const Kept>>> entries_;
};

// The application's cache: the managed one, else one made on first use.
SceneCache& of(const fw::AppHandle& app);
// Drops the board's entry.
void forget(const fw::AppHandle& app, std::string_view id);

}  // namespace korvale::board::scene_cache
