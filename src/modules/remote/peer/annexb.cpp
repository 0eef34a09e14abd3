#include "modules/remote/peer/annexb.hpp"

#include <fmt/format.h>

namespace korvale::remote::annexb {

Result<std::vector<std::uint8_t>> avcc_to_annexb(std::span<const std::uint8_t> data, std::size_t length_size,
                                                 const std::vector<std::vector<std::uint8_t>>& parameter_sets) {
  if (length_size != 1 && length_size != 2 && length_size != 4)
    return std::unexpected(fmt::format("unsupported NAL length size {}", length_size));
  std::size_t reserve = data.size() + 16;
  for (const auto& set : parameter_sets) reserve += set.size() + 4;
  std::vector<std::uint8_t> out;
  out.reserve(reserve);
  for (const auto& set : parameter_sets) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), set.begin(), set.end());
  }
  std::size_t p = 0;
  while (p < data.size()) {
    const std::size_t remaining = data.size() - p;
    if (length_size > remaining)
      return std::unexpected(
          fmt::format("NAL length prefix cut at offset {}: need {} bytes, {} left", p, length_size, remaining));
    std::uint64_t len = 0;
    for (std::size_t i = 0; i < length_size; ++i) len = (len << 8) | data[p + i];
    const std::size_t body = p + length_size;
    const std::size_t left = data.size() - body;
    if (len > left)
      return std::unexpected(fmt::format("NAL unit at offset {} of length {} runs past the end ({} bytes left)", body,
                                         len, left));
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(body),
               data.begin() + static_cast<std::ptrdiff_t>(body + len));
    p = body + static_cast<std::size_t>(len);
  }
  return out;
}

}  // namespace korvale::remote::annexb
