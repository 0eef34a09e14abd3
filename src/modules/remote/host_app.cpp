#include "modules/remote/host_app.hpp"

namespace korvale::remote::host_app {

void spawn_startup(const fw::AppHandle&) {}

}  // namespace korvale::remote::host_app
