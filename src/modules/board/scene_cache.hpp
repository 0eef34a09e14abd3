// What a save keeps in memory of the scene it stored, per board: the stored
// bytes and their parse. Every save still reads "board.json" from disk; the
// kept parse stands in for parsing what was read only when the bytes read are
// identical to the kept bytes, so a save always acts on the scene that is on
// disk, whoever wrote it. The board's other writers in this process
// (deletion, restoring, purging) also drop the entry outright.
//
// The cache holds at most MAX_BOARDS boards and MAX_BYTES (the kept texts and
// their parses together), dropping the least recently used first. Entries are
// immutable once kept and shared with the saves that use them. Thread-safe;
// the lock is held only to find, add or drop an entry.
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

// A file as this process left it: identity and change time.
struct FileMark {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const FileMark&) const = default;
};
// The mark of an open regular file; none for anything else or on failure.
std::optional<FileMark> mark_of(int fd);

// One board's stored scene: its bytes, their parse, its live elements (as
// board::scene::count_live_elements counts them, 0 when it gives none) and,
// when a save of this process wrote these bytes and flushed them, the file it
// flushed.
struct Kept {
  std::string text;
  scene::Parsed parsed;
  std::uint32_t live = 0;
  std::optional<FileMark> flushed;

  // Memory the entry holds: the text and the parse.
  std::uint64_t bytes() const { return text.size() + scene::footprint(parsed); }
};

class SceneCache {
 public:
  static constexpr std::size_t MAX_BOARDS = 4;
  static constexpr std::uint64_t MAX_BYTES = std::uint64_t{64} << 20;

  // `max_boards` 0 keeps nothing: every save parses the stored scene.
  explicit SceneCache(std::size_t max_boards = MAX_BOARDS) : max_boards_(max_boards) {}

  // The board's entry, if any. It describes the stored scene only where its
  // text equals the bytes read from the file.
  std::shared_ptr<const Kept> find(std::string_view id);
  // Replaces the board's entry. An entry above MAX_BYTES is not kept.
  void keep(std::string_view id, std::shared_ptr<const Kept> kept);
  void forget(std::string_view id);
  std::size_t size();

  // The memory the application's scene parses reuse.
  scene::Recycler& recycler() { return recycler_; }

 private:
  const std::size_t max_boards_;
  scene::Recycler recycler_;
  std::mutex mu_;
  // Most recently used first, each with its size in bytes.
  struct Entry {
    std::string id;
    std::shared_ptr<const Kept> kept;
    std::uint64_t bytes = 0;
  };
  std::list<Entry> entries_;
};

// The application's cache: the managed one, else one made on first use.
SceneCache& of(const fw::AppHandle& app);
// Drops the board's entry.
void forget(const fw::AppHandle& app, std::string_view id);

}  // namespace korvale::board::scene_cache
