// Kept-frame file names, which carry the frame's time in the video.
//
//   0 s -> frame-00-00.webp     61.5 s -> frame-01-01-c50.webp
//   3725.25 s -> frame-01-02-05-c25.webp (hours appear from one hour on)
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvale::frame_dedup::codec {

// The name for time `seconds`: centiseconds = round(max(t, 0) × 100) (halves
// away from zero, saturating; NaN counts as 0), written as "MM-SS" below one
// hour, else "HH-MM-SS" (hours unbounded), then "-cNN" when the centiseconds
// are not zero, between "frame-" and ".webp".
std::string timestamp_filename(float seconds);

// The time of a kept-frame name (not a path): "frame-", an optional ".webp"
// suffix, an optional last "-c<cs>", and two ("M-S") or three ("H-M-S")
// unsigned decimal fields of any width. None when any step fails.
std::optional<float> parse_timestamp_from_name(std::string_view name);

}  // namespace korvale::frame_dedup::codec
