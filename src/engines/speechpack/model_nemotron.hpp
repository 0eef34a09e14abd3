// The streaming model's two ONNX graphs: the cache-aware encoder
// ("encoder.onnx") and the prediction-network-and-joint step
// ("decoder_joint.onnx"), with the tensors they take and give.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engines/onnx/onnx.hpp"
#include "engines/speechpack/error.hpp"

namespace korvale::speechpack::model_nemotron {

// A dense 32-bit float array with its shape (row-major).
struct Array {
  std::vector<std::int64_t> shape;
  std::vector<float> data;

  static Array zeros(std::vector<std::int64_t> shape);
};

// The encoder's streaming caches, carried from chunk to chunk.
struct NemotronEncoderCache {
  Array cache_last_channel;                        // [layers, 1, channel_len, d_model]
  Array cache_last_time;                           // [layers, 1, d_model, time_len]
  std::vector<std::int64_t> cache_last_channel_len;  // [1]

  // Both arrays all zeros, the length [0].
  static NemotronEncoderCache with_dims(std::size_t num_layers, std::size_t cache_channel_len, std::size_t d_model,
                                        std::size_t cache_time_len);
};

struct EncoderOutput {
  Array encoded;             // [1, D, N'] as the graph reports it
  std::int64_t frames = 0;   // first element of "encoded_len": the frames to decode
  NemotronEncoderCache cache;
};

struct DecoderOutput {
  std::vector<float> logits;  // every element, in stored order
  Array state_1, state_2;
};

class NemotronModel {
 public:
  NemotronModel(engines::onnx::Session encoder, engines::onnx::Session decoder_joint)
      : encoder(std::move(encoder)), decoder_joint(std::move(decoder_joint)) {}

  // `chunk` is the [1, 128, width] tensor's values; "prompt_index" is given
  // only when `target_lang` is set. The cache passed in is not changed.
  std::expected<EncoderOutput, error::Error> run_encoder(std::span<const float> chunk, std::size_t width,
                                                         std::int64_t length, const NemotronEncoderCache& cache,
                                                         std::optional<std::int64_t> target_lang) const;
  // One step: `frame` is one encoder frame (D values, given as [1, D, 1]).
  std::expected<DecoderOutput, error::Error> run_decoder(std::span<const float> frame, std::int32_t last_token,
                                                         const Array& state_1, const Array& state_2) const;

  engines::onnx::Session encoder;
  engines::onnx::Session decoder_joint;

  // Diagnostics: graph runs so far, and an observer of every encoder run's
  // outputs (all of them, by name), for tests.
  mutable std::atomic<std::size_t> encoder_runs{0};
  mutable std::atomic<std::size_t> decoder_runs{0};
  std::function<void(std::span<const engines::onnx::NamedTensor>)> observe_encoder;
};

// The model as recognizers share it: every graph run happens with `mu` held.
struct SharedModel {
  SharedModel(engines::onnx::Session encoder, engines::onnx::Session decoder_joint)
      : model(std::move(encoder), std::move(decoder_joint)) {}
  std::mutex mu;
  NemotronModel model;
};

}  // namespace korvale::speechpack::model_nemotron
