#include "modules/board/scene_cache.hpp"

#include <sys/stat.h>

namespace korvale::board::scene_cache {

std::optional<Stamp> stamp_of(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Stamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_sec = st.st_mtim.tv_sec;
  s.mtime_nsec = st.st_mtim.tv_nsec;
  s.ctime_sec = st.st_ctim.tv_sec;
  s.ctime_nsec = st.st_ctim.tv_nsec;
  return s;
}

std::shared_ptr<const Kept> SceneCache::find(std::string_view id, const Stamp& stamp) {
  std::shared_ptr<const Kept> found;  // released outside the lock
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != id) continue;
    found = std::move(it->second);
    if (found->stamp != stamp) {
      entries_.erase(it);
      return nullptr;
    }
    it->second = found;
    entries_.splice(entries_.begin(), entries_, it);
    return found;
  }
  return nullptr;
}

void SceneCache::keep(std::string_view id, std::shared_ptr<const Kept> kept) {
  std::list<std::pair<std::string, std::shared_ptr<const Kept>>> dropped;  // freed outside the lock
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == id) {
      dropped.splice(dropped.end(), entries_, it);
      break;
    }
  if (!kept || kept->stamp.size > MAX_BYTES) return;
  entries_.emplace_front(std::string(id), std::move(kept));
  std::uint64_t bytes = 0;
  std::size_t n = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    bytes += it->second->stamp.size;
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
