#include "util/base64.hpp"

#include <openssl/evp.h>

namespace korvale::util {

namespace {

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  if (!data.empty()) {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64");
  if (text.empty()) return std::vector<std::uint8_t>{};
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text[text.size() - 2] == '=') ++pad;
  if (pad == 1 && text[text.size() - 2] == '=') return fail("invalid base64");
  for (size_t i = 0; i + pad < text.size(); ++i)
    if (value_of(text[i]) < 0) return fail("invalid base64");
  // The bits after the last byte must be zero.
  const int last = value_of(text[text.size() - pad - 1]);
  if ((pad == 1 && (last & 0x03)) || (pad == 2 && (last & 0x0F))) return fail("invalid base64");
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return fail("invalid base64");
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace korvale::util
