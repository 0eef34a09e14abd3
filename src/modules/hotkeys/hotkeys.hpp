// Global hot keys.
#pragma once

#include "framework/app.hpp"

namespace korvale::hotkeys {

// Registers the global shortcuts from the settings.
Result<void> install(const fw::AppHandle& app);

}  // namespace korvale::hotkeys
