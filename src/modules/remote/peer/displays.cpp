#include "modules/remote/peer/displays.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale::remote::displays {

namespace {

// A float to an unsigned pixel count: truncated, saturating, NaN as 0.
std::uint64_t to_pixels(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint64_t>(v);
}

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint64_t even(std::uint64_t v) { return v & ~std::uint64_t{1}; }

}  // namespace

QualityLimits limits_of(protocol::QualityLevel level) {
  switch (level) {
    case protocol::QualityLevel::Balanced: return {1440, 6'000'000, 24};
    case protocol::QualityLevel::Saver: return {960, 2'500'000, 15};
    case protocol::QualityLevel::Sharp:
    case protocol::QualityLevel::Auto: break;
  }
  return {1920, 12'000'000, 24};
}

Geometry geometry_for(double points_w, double points_h, protocol::DisplayMode mode, protocol::QualityLevel level,
                      bool canvas) {
  using protocol::DisplayMode;
  const QualityLimits q = limits_of(level);
  std::uint64_t w = even(to_pixels(points_w * 2));
  std::uint64_t h = even(to_pixels(points_h * 2));
  const std::uint64_t limit = mode == DisplayMode::Focus ? q.long_side : (mode == DisplayMode::Thumb && canvas ? 960 : 320);
  const std::uint64_t longer = std::max(w, h);
  if (longer > limit) {
    const double s = static_cast<double>(limit) / static_cast<double>(longer);
    w = even(to_pixels(std::round(s * static_cast<double>(w))));
    h = even(to_pixels(std::round(s * static_cast<double>(h))));
  }
  Geometry g;
  g.width = static_cast<std::uint32_t>(w);
  g.height = static_cast<std::uint32_t>(h);
  switch (mode) {
    case DisplayMode::Focus: {
      g.fps = level == protocol::QualityLevel::Saver ? 15 : 24;
      const std::int32_t cap = q.bitrate_cap;
      const std::int32_t floor = cap / 4 < 2'000'000 ? cap / 4 : 2'000'000;
      const std::int32_t target = saturate_i32(static_cast<double>(g.fps) * static_cast<double>(w) *
                                               static_cast<double>(h) * 0.1);
      g.ceiling_bps = target < floor ? floor : std::min(target, cap);
      break;
    }
    case DisplayMode::Thumb:
      g.fps = canvas ? 15 : 1;
      g.ceiling_bps = canvas ? 1'500'000 : 150'000;
      break;
    case DisplayMode::Off:
      g.fps = 1;
      g.ceiling_bps = 0;
      break;
  }
  return g;
}

std::int32_t adapt_bitrate(double loss, std::int32_t current, std::int32_t ceiling) {
  std::int64_t next = current;
  if (loss > 0.02) {
    next = saturate_i32(static_cast<double>(current) * 0.7);
  } else if (loss < 0.005) {
    next = static_cast<std::int64_t>(current) + ceiling / 20;
  }
  const std::int64_t lower = std::min<std::int64_t>(400'000, ceiling);
  next = std::max(next, lower);
  next = std::min<std::int64_t>(next, ceiling);
  return static_cast<std::int32_t>(next);
}

}  // namespace korvale::remote::displays
