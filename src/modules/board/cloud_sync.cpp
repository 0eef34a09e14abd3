#include "modules/board/cloud_sync.hpp"

namespace korvale::board::sync {

void push(const fw::AppHandle&, const std::string&) {
  // The cloud copy fills this in.
}

void remove(const fw::AppHandle&, const std::string&) {
  // The cloud copy fills this in.
}

void push_all(const fw::AppHandle&) {
  // The cloud copy fills this in: list the boards, push each one.
}

void spawn_push(const fw::AppHandle& app, std::string id) {
  app.runtime().spawn_detached([app, id = std::move(id)] { push(app, id); });
}

void spawn_remove(const fw::AppHandle& app, std::string id) {
  app.runtime().spawn_detached([app, id = std::move(id)] { remove(app, id); });
}

void spawn_push_all(const fw::AppHandle& app) {
  PUSH_ALL_STARTED.fetch_add(1, std::memory_order_relaxed);
  app.runtime().spawn_detached([app] { push_all(app); });
}

}  // namespace korvale::board::sync
