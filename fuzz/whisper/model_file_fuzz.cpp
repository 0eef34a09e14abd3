// Any bytes as a ggml Whisper model file: the check never crashes, never
// sizes anything by the file, and passes only a file with tensors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engines/whisper/model_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto summary = korvale::engines::whisper::model_file::check_bytes(std::span(data, size));
  if (summary && (summary->tensors == 0 || summary->tensor_bytes > size)) std::abort();
  if (!summary && summary.error().empty()) std::abort();
  return 0;
}
