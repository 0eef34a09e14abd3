// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding.
//
// The decoder is strict: the length must be a multiple of four, padding must
// be present and canonical (the unused bits of the last symbol are zero), and
// anything outside the alphabet (white space and line breaks included, as well
// as the URL-safe "-" and "_") is refused. Use it for images and other payloads
// handed in by the front end or a peer; it never allocates more than 3/4 of the
// input.
//
// Error texts: "Invalid input length.", "Invalid symbol {byte}, offset {n}.",
// "Invalid last symbol {byte}, offset {n}.", "Invalid padding".
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvale::util {

// Padded standard base64 of `bytes`.
std::string base64_encode(std::string_view bytes);

// Decodes canonically padded standard base64; see above for the refusals.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace korvale::util
