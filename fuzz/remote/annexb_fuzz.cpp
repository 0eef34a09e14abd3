// Any bytes as length-prefixed H.264: never a crash, and a success never
// writes more than the input plus one start code per NAL unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "modules/remote/peer/annexb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t length_size = data[0] % 5;  // 0..4: also the refused sizes
  std::span<const std::uint8_t> body(data + 1, size - 1);
  auto out = korvale::remote::annexb::avcc_to_annexb(body, length_size, {{0x67, 0x42}, {0x68}});
  if (out && out->size() > body.size() + 4 * body.size() + 16) std::abort();
  return 0;
}
