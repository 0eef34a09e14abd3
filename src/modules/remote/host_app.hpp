// Remote hosting's handle to the running application, and its start-up task.
#pragma once

#include "framework/app.hpp"
#include "framework/once_cell.hpp"

namespace korvale::remote::host_app {

// Weak: the cell never keeps the application alive.
inline fw::OnceCell<fw::WeakAppHandle> APP;

// The application, or nullopt before start-up stored it or after it ended.
std::optional<fw::AppHandle> current();

// Runs `fn(app)` as a task of the application; nothing while there is none.
template <class F>
void spawn_with_app(F fn) {
  auto app = current();
  if (!app) return;
  app->runtime().spawn_detached([app = *app, fn = std::move(fn)] { fn(app); });
}

// Registers this machine as a remote host and starts hosting when enabled.
void spawn_startup(const fw::AppHandle& app);

}  // namespace korvale::remote::host_app
