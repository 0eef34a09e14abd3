#include "modules/board/cloud_sync.hpp"

namespace korvale::board::sync {

void push_all(const fw::AppHandle&) {
  // The board store fills this in: list the boards, push each one.
}

void spawn_push_all(const fw::AppHandle& app) {
  PUSH_ALL_STARTED.fetch_add(1, std::memory_order_relaxed);
  app.runtime().spawn_detached([app] { push_all(app); });
}

}  // namespace korvale::board::sync
