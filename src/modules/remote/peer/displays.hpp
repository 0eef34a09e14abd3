// Stream geometry and quality: the picture size, frame rate and bit-rate
// ceiling of a streamed display, and the adaptation of the focused stream's
// bit rate to the phone's packet-loss reports. Pure functions.
#pragma once

#include <cstdint>

#include "modules/remote/signalling/protocol.hpp"

namespace korvale::remote::displays {

struct QualityLimits {
  std::uint32_t long_side = 0;
  std::int32_t bitrate_cap = 0;
  std::int32_t fps = 0;
};

// The level's limits; "auto" gives those of "sharp".
QualityLimits limits_of(protocol::QualityLevel level);

struct Geometry {
  std::uint32_t width = 0, height = 0;  // pixels, even
  std::int32_t fps = 0;
  std::int32_t ceiling_bps = 0;
};

// The stream of a display of `points_w` × `points_h` points in `mode`.
Geometry geometry_for(double points_w, double points_h, protocol::DisplayMode mode, protocol::QualityLevel level,
                      bool canvas);

// The bit rate after one loss report: −30 % above 2 % loss, + ceiling/20
// below 0.5 %, else unchanged; kept within [min(400,000, ceiling), ceiling].
std::int32_t adapt_bitrate(double loss, std::int32_t current, std::int32_t ceiling);

}  // namespace korvale::remote::displays
