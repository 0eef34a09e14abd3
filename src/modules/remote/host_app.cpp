#include "modules/remote/host_app.hpp"

namespace korvale::remote::host_app {

std::optional<fw::AppHandle> current() { return APP.get(); }

void spawn_startup(const fw::AppHandle&) {}

}  // namespace korvale::remote::host_app
