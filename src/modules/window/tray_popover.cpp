#include "modules/window/tray_popover.hpp"

namespace korvale::window::tray_popover {

void tray_popover_setup(const fw::AppHandle&) {}

}  // namespace korvale::window::tray_popover
