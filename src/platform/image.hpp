// A raw RGBA image: `width` × `height` pixels, four bytes per pixel, rows top
// to bottom. Used for window and tray icons.
#pragma once

#include <cstdint>
#include <vector>

namespace korvale::platform {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  // True when the pixel buffer matches the stated size (and the size is not 0).
  bool valid() const {
    return width > 0 && height > 0 && rgba.size() == static_cast<size_t>(width) * height * 4;
  }
  bool operator==(const Image&) const = default;
};

}  // namespace korvale::platform
