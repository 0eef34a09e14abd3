#include "modules/remote/host_app.hpp"

namespace korvale::remote::host_app {

std::optional<fw::AppHandle> current() {
  auto weak = APP.get();
  if (!weak) return std::nullopt;
  return weak->upgrade();
}

void spawn_startup(const fw::AppHandle&) {}

}  // namespace korvale::remote::host_app
