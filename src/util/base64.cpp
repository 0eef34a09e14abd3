#include "util/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/core.h>
#include <openssl/evp.h>

namespace korvale::util {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  if (!data.empty()) {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
  // Symbols outside the alphabet are reported before the length, so a line
  // break is named as such wherever it sits.
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '=') {
      // Padding may only close the text: at most two, nothing after them.
      if (pad == 0 && text.size() - i > 2) return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
      ++pad;
      continue;
    }
    if (pad > 0 || kTable[c] < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
  }
  if (text.size() % 4 != 0) return fail("Invalid input length.");
  if (pad > 2) return fail("Invalid padding");

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t n = last ? 4 - pad : 4;  // symbols carrying data in this quad
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 6) | (k < n ? static_cast<uint32_t>(kTable[uint8_t(text[i + k])]) : 0u);
    if (n == 2) {
      if (v & 0xFFFF) return fail(fmt::format("Invalid last symbol {}, offset {}.", uint8_t(text[i + 1]), i + 1));
      out += static_cast<char>(v >> 16);
    } else if (n == 3) {
      if (v & 0xFF) return fail(fmt::format("Invalid last symbol {}, offset {}.", uint8_t(text[i + 2]), i + 2));
      out += static_cast<char>(v >> 16);
      out += static_cast<char>((v >> 8) & 0xFF);
    } else if (n == 4) {
      out += static_cast<char>(v >> 16);
      out += static_cast<char>((v >> 8) & 0xFF);
      out += static_cast<char>(v & 0xFF);
    } else {
      return fail("Invalid padding");
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  auto bytes = base64_decode_strict(text);
  if (!bytes) return fail("invalid base64");
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace korvale::util
