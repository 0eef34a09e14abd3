// The dictation overlay window.
#pragma once

#include "framework/app.hpp"

namespace korvale::window::overlay {

// Prepares the dictation overlay window.
Result<void> ensure_overlay_window_setup(const fw::AppHandle& app);
// Shows the dictation overlay as a lasting overlay in the user's style.
Result<void> dictation_overlay_show(const fw::AppHandle& app);

}  // namespace korvale::window::overlay
