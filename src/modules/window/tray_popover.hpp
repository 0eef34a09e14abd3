// The tray popover window.
#pragma once

#include "framework/app.hpp"

namespace korvale::window::tray_popover {

// Prepares the tray popover window.
void tray_popover_setup(const fw::AppHandle& app);

}  // namespace korvale::window::tray_popover
