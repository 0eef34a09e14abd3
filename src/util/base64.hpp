// Standard base64 (RFC 4648 alphabet with "+" and "/"), over OpenSSL.
//
// Decoding is strict: the length is a multiple of four, only the alphabet
// occurs, "=" pads only the last one or two places, and the bits the padding
// leaves over are zero, so each byte string has exactly one text. No white
// space. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvale::util {

std::string base64_encode(std::span<const std::uint8_t> data);
inline std::string base64_encode(std::string_view data) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Error: "invalid base64".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace korvale::util
