// The main window.
#pragma once

#include "framework/app.hpp"

namespace korvale::window::main_window {

// Installs the main window's behaviour (close hides, remembered frame).
Result<void> install(const fw::AppHandle& app);

}  // namespace korvale::window::main_window
