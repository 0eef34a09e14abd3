// Length-prefixed H.264 (as encoders hand it out) to Annex B, the byte
// stream the phone's video track carries: every NAL unit behind the start
// code 00 00 00 01, with the parameter sets in front of key frames.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace korvale::remote::annexb {

inline constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

// `length_size` must be 1, 2 or 4. Fails on a cut length prefix or a NAL unit
// running past the end; offsets are checked without overflow.
Result<std::vector<std::uint8_t>> avcc_to_annexb(std::span<const std::uint8_t> data, std::size_t length_size,
                                                 const std::vector<std::vector<std::uint8_t>>& parameter_sets);

}  // namespace korvale::remote::annexb
