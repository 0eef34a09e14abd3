// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding.
//
// The decoder is strict: the length must be a multiple of four, padding must
// be present and canonical (the unused bits of the last symbol are zero), and
// anything outside the alphabet (white space and line breaks included, as well
// as the URL-safe "-" and "_") is refused, so each byte string has exactly one
// text. Use it for images and other payloads handed in by the front end or a
// peer; it never allocates more than 3/4 of the input.
//
// Error texts of `base64_decode_strict`: "Invalid input length.",
// "Invalid symbol {byte}, offset {n}.", "Invalid last symbol {byte}, offset {n}.",
// "Invalid padding". `base64_decode` answers "invalid base64" for all of them.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvale::util {

// Padded standard base64 (encoded by OpenSSL).
std::string base64_encode(std::span<const std::uint8_t> data);
inline std::string base64_encode(std::string_view data) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Decodes canonically padded standard base64; see above for the refusals.
Result<std::string> base64_decode_strict(std::string_view text);
// The same as bytes, with the one error text "invalid base64".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace korvale::util
