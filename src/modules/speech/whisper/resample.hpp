// Resampling of mono speech to the 16 kHz that the speech engines take.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace korvale::whisper::engine {

// Mono samples at `rate` to 16 kHz by averaging windows: at 16000 the samples
// come back unchanged (an empty list included); otherwise the window width is
// rate / 16000, the output has floor(count / width) samples, and sample i is
// the mean of the inputs from floor(width·i) up to (not including)
// floor(width·(i+1)), at least one and never past the end. A rate of 0, or no
// samples at another rate: "no samples to resample". Pure; thread-safe.
Result<std::vector<float>> resample_to_16k(std::span<const float> samples, uint32_t rate);

}  // namespace korvale::whisper::engine
