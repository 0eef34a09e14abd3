#include "modules/window/main_window.hpp"

namespace korvale::window::main_window {

Result<void> install(const fw::AppHandle&) { return {}; }

}  // namespace korvale::window::main_window
