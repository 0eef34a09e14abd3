// The "cloud" tray image, drawn in code: a soft blue cloud (a union of discs
// over a rounded base) with a darker rim, anti-aliased on a transparent
// background.
#include <algorithm>
#include <cmath>

#include "modules/ui/tray/tray.hpp"

namespace korvale::tray {

namespace {

struct Disc {
  double cx, cy, r;
};

// Signed distance to the cloud's outline (negative inside), in pixels.
double cloud_distance(double x, double y) {
  static constexpr Disc discs[] = {
      {176, 300, 96}, {268, 236, 124}, {364, 296, 92}, {120, 350, 58}, {404, 352, 54},
  };
  double d = 1e9;
  for (auto& c : discs) d = std::min(d, std::hypot(x - c.cx, y - c.cy) - c.r);
  // Rounded base: the box (96..420, 300..404) with a corner radius of 48.
  const double bx0 = 96 + 48, bx1 = 420 - 48, by0 = 300 + 48, by1 = 404 - 48;
  const double qx = std::max({bx0 - x, 0.0, x - bx1});
  const double qy = std::max({by0 - y, 0.0, y - by1});
  d = std::min(d, std::hypot(qx, qy) - 48);
  return d;
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

}  // namespace

fw::Image cloud_image() {
  fw::Image img{CLOUD_SIZE, CLOUD_SIZE, std::vector<uint8_t>(size_t(CLOUD_SIZE) * CLOUD_SIZE * 4, 0)};
  constexpr double rim = 10;
  for (uint32_t py = 0; py < CLOUD_SIZE; ++py) {
    for (uint32_t px = 0; px < CLOUD_SIZE; ++px) {
      const double x = px + 0.5, y = py + 0.5;
      const double d = cloud_distance(x, y);
      const double alpha = std::clamp(0.5 - d, 0.0, 1.0);
      if (alpha <= 0) continue;
      // Fill: light sky blue at the top fading to a deeper blue below.
      const double t = std::clamp((y - 110) / 300, 0.0, 1.0);
      double r = 0.93 - 0.45 * t, g = 0.97 - 0.25 * t, b = 1.0 - 0.04 * t;
      // Rim: blend toward a darker blue within `rim` pixels of the outline.
      const double k = std::clamp((d + rim) + 0.5, 0.0, 1.0);
      r = r * (1 - k) + 0.20 * k;
      g = g * (1 - k) + 0.45 * k;
      b = b * (1 - k) + 0.82 * k;
      uint8_t* p = &img.rgba[(size_t(py) * CLOUD_SIZE + px) * 4];
      p[0] = to_byte(r);
      p[1] = to_byte(g);
      p[2] = to_byte(b);
      p[3] = to_byte(alpha);
    }
  }
  return img;
}

}  // namespace korvale::tray
