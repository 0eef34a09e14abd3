#include "modules/window_effects/window_effects.hpp"

namespace korvale::window_effects {

void disable_element_fullscreen(const fw::AppHandle&, std::string_view) {}

Result<void> window_set_click_through(const fw::AppHandle& app, std::string_view label, bool) {
  if (!app.window(label)) return fail("no window labelled '" + std::string(label) + "'");
  return {};
}

}  // namespace korvale::window_effects
