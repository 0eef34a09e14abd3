#include "modules/window/overlay.hpp"

namespace korvale::window::overlay {

Result<void> ensure_overlay_window_setup(const fw::AppHandle&) { return {}; }
Result<void> dictation_overlay_show(const fw::AppHandle&) { return {}; }

}  // namespace korvale::window::overlay
