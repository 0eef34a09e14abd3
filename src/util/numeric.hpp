// Numeric conversions for pixel and point arithmetic, with the semantics of
// a checked numeric cast: doubles saturate at the target's bounds (NaN gives
// 0) instead of being undefined out of range, and 32-bit sums wrap instead of
// overflowing. Pure functions; thread-safe.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "util/result.hpp"

namespace korvale::util {

// `v` toward zero, saturating at the int32 bounds; NaN gives 0.
inline int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// `v` toward zero, saturating at 0 and the uint32 maximum; NaN gives 0.
inline uint32_t trunc_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// `v` rounded to the nearest integer (halves away from zero), then saturated
// as above.
inline int32_t round_i32(double v) { return trunc_i32(std::round(v)); }
inline uint32_t round_u32(double v) { return trunc_u32(std::round(v)); }

// The low 32 bits of `v` as a signed value (two's-complement wrap-around).
inline int32_t wrap_i32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// A number from outside (an IPC argument, a platform input), checked before
// any narrowing: finite and within [lo, hi]. Error:
//   "invalid {what}: {v}: expected a finite number from {lo} to {hi}"
// (`v` in the shortest form that reads back: 1e+308, nan, -5).
inline Result<double> check_range(double v, double lo, double hi, std::string_view what) {
  if (std::isfinite(v) && v >= lo && v <= hi) return v;
  return fail(fmt::format("invalid {}: {}: expected a finite number from {} to {}", what, v, lo, hi));
}

}  // namespace korvale::util
