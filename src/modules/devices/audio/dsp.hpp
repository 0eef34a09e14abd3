// Sample-rate conversion for speech playback.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvale::audio::dsp {

// Linear interpolation from `from_rate` to `to_rate`, no filtering:
// floor(to/from × n) samples; past the last input sample the last value is
// held. Empty input, equal rates or a rate of 0 give a copy.
std::vector<float> resample_linear(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate);

}  // namespace korvale::audio::dsp
