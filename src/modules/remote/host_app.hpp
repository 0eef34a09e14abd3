// Remote hosting's handle to the running application, and its start-up task.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "framework/once_cell.hpp"
#include "framework/services.hpp"

namespace korvale::remote::host_app {

// Weak: the cell never keeps the application alive.
inline fw::OnceCell<fw::WeakAppHandle> APP;

// The application, or nullopt before start-up stored it or after it ended.
std::optional<fw::AppHandle> current();

// Remote hosting's `T` of `app`: made on first use, shared by every caller
// on that application and ended with it; two applications never share one.
// The pointer keeps the state alive past the application's end for a caller
// still holding it.
template <class T>
std::shared_ptr<T> state_of(const fw::AppHandle& app) {
  struct Cell {
    std::shared_ptr<T> state = std::make_shared<T>();
  };
  return app.state_or_default<Cell>().state;
}

// The running application's `T` (see `state_of`); null while there is none.
template <class T>
std::shared_ptr<T> state() {
  auto app = current();
  return app ? state_of<T>(*app) : nullptr;
}

// The application's set of services `S`; `S::defaults()` while there is no
// application.
template <fw::ServiceSet S>
S services_or_defaults() {
  auto app = current();
  return app ? fw::services<S>(*app) : S::defaults();
}

// Runs `fn(app)` as a task of the application; nothing while there is none.
template <class F>
void spawn_with_app(F fn) {
  auto app = current();
  if (!app) return;
  app->runtime().spawn_detached([app = *app, fn = std::move(fn)] { fn(app); });
}

// Lets go of `owner`, whose destruction joins threads: in a blocking task of
// the application when there is one, so the caller never waits for them;
// here otherwise (also once the application has stopped taking tasks).
template <class T>
void release_in_task(std::shared_ptr<T> owner) {
  if (!owner) return;
  if (auto app = current()) {
    app->runtime().spawn_blocking_detached([o = std::move(owner)]() mutable { o.reset(); });
    return;
  }
  owner.reset();
}

// Registers this machine as a remote host and starts hosting when enabled.
void spawn_startup(const fw::AppHandle& app);

}  // namespace korvale::remote::host_app
