// A look at a ggml Whisper model file before whisper.cpp reads it.
//
// whisper.cpp trusts its model file: a file cut short or with a wrong header
// field makes it read past what is there, and some of those reads end the
// whole process (an assertion) or build a model with no weights at all. The
// check below walks the whole layout without the library and refuses every
// file whisper.cpp could not load completely:
//
//   magic "ggml" (0x67676d6c, little-endian)
//   11 × int32 hyper-parameters: n_vocab, n_audio_ctx, n_audio_state,
//     n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
//     n_text_layer, n_mels, ftype (weight type + 1000 × quantisation version)
//   mel filters: int32 n_mel, int32 n_fft, n_mel × n_fft float32
//   vocabulary: int32 count, then count × (uint32 length, bytes)
//   tensors, until the end of the file: int32 n_dims, int32 name length,
//     int32 type, n_dims × int32 dimensions, the name, then the data
//
// Every hyper-parameter must lie in the range the library can work with, the
// filters and the vocabulary must fit in the file, and the tensors must be
// exactly the set the hyper-parameters imply (each once, with its shape, a
// type of the right size, and all of its data before the end of the file,
// with nothing after the last one). A file without tensors is refused.
//
// Pure and allocation-bounded (nothing is sized by the file beyond the
// tensor table the hyper-parameters imply), so it also runs under the fuzzer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "util/result.hpp"

namespace korvale::engines::whisper::model_file {

struct Summary {
  std::int32_t n_vocab = 0;
  std::int32_t n_audio_layer = 0;
  std::int32_t n_text_layer = 0;
  std::int32_t ftype = 0;           // without the quantisation version
  std::uint64_t tensors = 0;        // tensors in the file
  std::uint64_t tensor_bytes = 0;   // their data
};

// Reads `size` bytes at `offset` into `out`; false when they cannot be read.
struct Source {
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool read(std::uint64_t offset, void* out, std::size_t n) = 0;
};

// The layout of the file behind `source`, or what is wrong with it.
Result<Summary> check(Source& source);

// The same over bytes in memory.
Result<Summary> check_bytes(std::span<const std::uint8_t> bytes);

// The same over an open file (left open), read from its start; "not a
// regular file" for anything but a regular file.
Result<Summary> check_fd(int fd);

// The same over a file; "cannot read {path}: {reason}" when it cannot be opened.
Result<Summary> check_file(const std::string& path);

}  // namespace korvale::engines::whisper::model_file
