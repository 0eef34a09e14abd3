// The 64-bit average hash by which frames are compared.
//
// The image is scaled to 8 × 8 with a separable triangle filter widened by the
// reduction factor (aspect not kept; our own, in floats, each step saturating), then
// turned into 8-bit grey with the Rec. 709 weights; bit i (row-major pixel i)
// is set when that pixel is strictly brighter than the integer mean. A
// uniform image hashes to 0. The distance of two frames is the number of
// differing bits.
//
// Pure functions; the decoding is CPU work for the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>

#include "framework/result.hpp"
#include "platform/image.hpp"

namespace korvale::frame_dedup::hash {

// Errors: "open {path}: {decoder message}".
Result<uint64_t> compute_ahash(const std::filesystem::path& path);
// The hash of decoded pixels. Error: "expected 64 luma pixels after resize, got {}".
Result<uint64_t> ahash_of(const platform::Image& image);

inline uint32_t distance(uint64_t a, uint64_t b) { return static_cast<uint32_t>(__builtin_popcountll(a ^ b)); }

}  // namespace korvale::frame_dedup::hash
