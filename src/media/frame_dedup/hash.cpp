#include "media/frame_dedup/hash.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "media/image/image.hpp"

namespace korvale::frame_dedup::hash {

namespace {

// One pass of a separable triangle (tent) filter over `n_in` samples to
// `n_out`: for each output, the source span it covers (widened by the
// reduction factor) and the normalised tent weights over it.
struct Taps {
  size_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> tent_taps(size_t n_in, size_t n_out) {
  const float ratio = static_cast<float>(n_in) / static_cast<float>(n_out);
  const float scale = std::max(ratio, 1.0f);
  const float support = scale;  // the tent's half-width, widened when reducing
  std::vector<Taps> out(n_out);
  for (size_t o = 0; o < n_out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto lo = static_cast<long>(std::floor(centre - support));
    const auto hi = static_cast<long>(std::ceil(centre + support));
    const size_t left = static_cast<size_t>(std::clamp<long>(lo, 0, static_cast<long>(n_in) - 1));
    const size_t right = static_cast<size_t>(std::clamp<long>(hi, static_cast<long>(left) + 1, static_cast<long>(n_in)));
    Taps t{left, {}};
    float sum = 0.0f;
    for (size_t i = left; i < right; ++i) {
      const float x = std::fabs((static_cast<float>(i) - (centre - 0.5f)) / scale);
      const float w = x < 1.0f ? 1.0f - x : 0.0f;
      t.weights.push_back(w);
      sum += w;
    }
    if (sum > 0.0f)
      for (float& w : t.weights) w /= sum;
    out[o] = std::move(t);
  }
  return out;
}

// dst[i] += w × src[i] over a whole row: the hot loop of the hash, built
// with the vectoriser on (the tree's -O2 leaves this loop scalar).
__attribute__((optimize("O3"))) void accumulate_row(float* __restrict dst, const uint8_t* __restrict src, size_t n,
                                                    float w) {
  for (size_t i = 0; i < n; ++i) dst[i] += w * static_cast<float>(src[i]);
}

uint8_t saturate_u8(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

}  // namespace

Result<uint64_t> ahash_of(const platform::Image& image) {
  if (!image.valid()) return fail("expected 64 luma pixels after resize, got 0");
  const size_t w = image.width, h = image.height;
  // Vertical pass (to 8 rows, all four channels so the loop runs over the
  // contiguous row), then horizontal (to 8 × 8) over RGB; alpha is ignored.
  const auto vt = tent_taps(h, 8), ht = tent_taps(w, 8);
  const size_t stride = w * 4;
  std::vector<float> rows(8 * stride, 0.0f);
  for (size_t oy = 0; oy < 8; ++oy) {
    const Taps& t = vt[oy];
    for (size_t k = 0; k < t.weights.size(); ++k)
      accumulate_row(&rows[oy * stride], &image.rgba[(t.first + k) * stride], stride, t.weights[k]);
  }
  std::vector<uint8_t> grey;
  grey.reserve(64);
  for (size_t oy = 0; oy < 8; ++oy)
    for (size_t ox = 0; ox < 8; ++ox) {
      const Taps& t = ht[ox];
      float rgb[3] = {0, 0, 0};
      const float* row = &rows[oy * stride + t.first * 4];
      for (size_t k = 0; k < t.weights.size(); ++k)
        for (int c = 0; c < 3; ++c) rgb[c] += t.weights[k] * row[k * 4 + c];
      const float r = saturate_u8(rgb[0]), g = saturate_u8(rgb[1]), b = saturate_u8(rgb[2]);
      grey.push_back(saturate_u8(0.2126f * r + 0.7152f * g + 0.0722f * b));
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
