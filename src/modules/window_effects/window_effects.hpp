// Native window effects: full-screen policy and click-through.
#pragma once

#include "framework/app.hpp"

namespace korvale::window_effects {

// Keeps pages from putting an element into full screen.
void disable_element_fullscreen(const fw::AppHandle& app, std::string_view label);

// Lets mouse clicks pass through the window (true) or not. Error:
// "no window labelled '{}'".
Result<void> window_set_click_through(const fw::AppHandle& app, std::string_view label, bool ignore);

}  // namespace korvale::window_effects
