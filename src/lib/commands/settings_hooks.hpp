// What a saved settings document sets off in the modules above the settings:
// the trackpad switch, both dictation keys, and the board push on a switch-on
// of the cloud copy. Registered per app by the program's setup (and by tests
// that drive a save in process).
#pragma once

#include "framework/app.hpp"

namespace korvale_lib::commands {

void install_settings_hooks(const korvale::fw::AppHandle& app);

}  // namespace korvale_lib::commands
