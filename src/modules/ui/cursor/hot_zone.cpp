#include "modules/ui/cursor/hot_zone.hpp"

namespace korvale::cursor::hot_zone {

bool contains(const Rect& zone, double wx, double wy, double s, double px, double py) {
  const double left = wx + s * zone.x;
  const double top = wy + s * zone.y;
  return left <= px && px < left + s * zone.w && top <= py && py < top + s * zone.h;
}

}  // namespace korvale::cursor::hot_zone
