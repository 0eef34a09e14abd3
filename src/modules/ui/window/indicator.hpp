// The recording indicator ("recording-indicator"): a small status window the
// front end shows at the top centre of the primary display and hides again.
// Each change is told to the indicator's own page only ("indicator://show" /
// "indicator://hide", payload {}). No state is kept here. Thread-safe.
#pragma once

#include <string_view>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

namespace korvale::window::indicator {

inline constexpr std::string_view INDICATOR_LABEL = "recording-indicator";
inline constexpr std::string_view SHOW_EVENT = "indicator://show";
inline constexpr std::string_view HIDE_EVENT = "indicator://hide";
inline constexpr double INDICATOR_WIDTH = 220;  // points, for centring
inline constexpr double INDICATOR_TOP = 12;     // points below the top edge

// Places the indicator at the top centre of the primary display (size
// unchanged; placement failures dropped), orders it front without activating,
// then emits "indicator://show" to it. Errors: "indicator window not found",
// those of `native_window::order_front_inactive` (no event then).
Result<void> indicator_show(const fw::AppHandle& app);

// Orders the indicator out when it exists, then emits "indicator://hide" to
// "recording-indicator" (also when the window is missing). Errors: those of
// `native_window::order_out_inactive` (no event then).
Result<void> indicator_hide(const fw::AppHandle& app);

// The indicator's physical position on the primary monitor.
fw::PhysicalPosition indicator_position(const fw::Monitor& primary);

}  // namespace korvale::window::indicator
