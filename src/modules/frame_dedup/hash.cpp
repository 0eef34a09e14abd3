#include "modules/frame_dedup/hash.hpp"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "modules/image/image.hpp"

namespace korvale::frame_dedup::hash {

Result<uint64_t> ahash_of(const platform::Image& image) {
  if (!image.valid()) return fail("expected 64 luma pixels after resize, got 0");
  std::vector<uint8_t> small(8 * 8 * 4);
  const int ok = stbir_resize_uint8_generic(image.rgba.data(), static_cast<int>(image.width),
                                            static_cast<int>(image.height), 0, small.data(), 8, 8, 0, 4,
                                            STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                                            STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return fail("expected 64 luma pixels after resize, got 0");
  std::vector<uint8_t> grey;
  grey.reserve(64);
  for (size_t i = 0; i + 3 < small.size(); i += 4) {
    const double y = 0.2126 * small[i] + 0.7152 * small[i + 1] + 0.0722 * small[i + 2];
    grey.push_back(static_cast<uint8_t>(std::clamp(std::round(y), 0.0, 255.0)));
  }
  if (grey.size() != 64) return fail(fmt::format("expected 64 luma pixels after resize, got {}", grey.size()));
  uint32_t sum = 0;
  for (uint8_t g : grey) sum += g;
  const uint32_t mean = sum / 64;
  uint64_t out = 0;
  for (size_t i = 0; i < 64; ++i)
    if (grey[i] > mean) out |= uint64_t{1} << i;
  return out;
}

Result<uint64_t> compute_ahash(const std::filesystem::path& path) {
  auto decoded = image::decode_file(path);
  if (!decoded) return fail(fmt::format("open {}: {}", path.string(), decoded.error()));
  return ahash_of(*decoded);
}

}  // namespace korvale::frame_dedup::hash
