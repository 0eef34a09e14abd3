#include "modules/remote/host_app.hpp"

#include "modules/remote/commands.hpp"

namespace korvale::remote::host_app {

std::optional<fw::AppHandle> current() {
  auto weak = APP.get();
  if (!weak) return std::nullopt;
  return weak->upgrade();
}

void spawn_startup(const fw::AppHandle& app) {
  fw::WeakAppHandle weak(app);
  app.on_run_end([weak] {
    if (auto app = weak.upgrade()) commands::end_session(*app);
  });
  app.runtime().spawn_detached([weak] {
    if (auto app = weak.upgrade()) commands::startup(*app);
  });
}

}  // namespace korvale::remote::host_app
