#include "modules/board/scene_cache.hpp"

#include <sys/stat.h>

namespace korvale::board::scene_cache {

std::optional<FileMark> mark_of(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileMark m;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  m.ctime_sec = st.st_ctim.tv_sec;
  m.ctime_nsec = st.st_ctim.tv_nsec;
  return m;
}

std::shared_ptr<const Kept> SceneCache::find(std::string_view id) {
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->id != id) continue;
    entries_.splice(entries_.begin(), entries_, it);
    return it->kept;
  }
  return nullptr;
}

void SceneCache::keep(std::string_view id, std::shared_ptr<const Kept> kept) {
  const std::uint64_t size = kept ? kept->bytes() : 0;  // measured outside the lock
  std::list<Entry> dropped;                             // freed outside the lock
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->id == id) {
      dropped.splice(dropped.end(), entries_, it);
      break;
    }
  if (!kept || size > MAX_BYTES) return;
  entries_.push_front(Entry{std::string(id), std::move(kept), size});
  std::uint64_t bytes = 0;
  std::size_t n = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    bytes += it->bytes;
    if (++n > max_boards_ || bytes > MAX_BYTES) {
      auto next = std::next(it);
      dropped.splice(dropped.end(), entries_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

void SceneCache::forget(std::string_view id) { keep(id, nullptr); }

std::size_t SceneCache::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

SceneCache& of(const fw::AppHandle& app) { return app.state_or_default<SceneCache>(); }

void forget(const fw::AppHandle& app, std::string_view id) { of(app).forget(id); }

}  // namespace korvale::board::scene_cache
