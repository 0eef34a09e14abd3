// Any bytes through the remote readers: never a crash, and whatever reads
// writes back to a text that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "modules/remote/signalling/protocol.hpp"

using namespace korvale::remote::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto frame = read_signal_frame(text)) {
    if (!read_signal_frame(write_signal_frame(*frame))) std::abort();
  }
  (void)read_client_message(text);
  return 0;
}
