#include "engines/speechpack/model_nemotron.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvale::speechpack::model_nemotron {

namespace onnx = engines::onnx;
using error::Error;

namespace {

Error model_error(std::string text) { return Error(Error::Kind::ModelError, std::move(text)); }
Error ort_error(std::string text) { return Error(Error::Kind::OnnxRuntimeError, std::move(text)); }

const onnx::NamedTensor* find(const std::vector<onnx::NamedTensor>& outs, std::string_view name) {
  for (const auto& t : outs)
    if (t.name == name) return &t;
  return nullptr;
}

// A float output by name: "{what}: …" when missing or of another type.
std::expected<const onnx::Tensor*, Error> float_output(const std::vector<onnx::NamedTensor>& outs,
                                                       std::string_view name, std::string_view what) {
  const auto* t = find(outs, name);
  if (!t) return std::unexpected(model_error(fmt::format("{}: output '{}' missing", what, name)));
  if (t->tensor.type() != onnx::ElementType::f32)
    return std::unexpected(model_error(fmt::format("{}: output '{}' is not float", what, name)));
  return &t->tensor;
}

std::expected<const onnx::Tensor*, Error> int_output(const std::vector<onnx::NamedTensor>& outs,
                                                     std::string_view name, std::string_view what) {
  const auto* t = find(outs, name);
  if (!t) return std::unexpected(model_error(fmt::format("{}: output '{}' missing", what, name)));
  if (t->tensor.type() != onnx::ElementType::i64)
    return std::unexpected(model_error(fmt::format("{}: output '{}' is not int64", what, name)));
  return &t->tensor;
}

// The tensor as an array of `rank` dimensions: "{what}: …" otherwise.
std::expected<Array, Error> reshaped(const onnx::Tensor& t, std::size_t rank, std::string_view what) {
  if (t.shape().size() != rank)
    return std::unexpected(model_error(
        fmt::format("{}: shape [{}] has {} dimensions, expected {}", what, fmt::join(t.shape(), ", "), t.shape().size(), rank)));
  return Array{t.shape(), t.floats()};
}

std::expected<onnx::Tensor, Error> tensor_of(const Array& a) {
  auto t = onnx::Tensor::f32(a.shape, a.data);
  if (!t) return std::unexpected(ort_error(t.error()));
  return std::move(*t);
}

}  // namespace

Array Array::zeros(std::vector<std::int64_t> shape) {
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
  return Array{std::move(shape), std::vector<float>(n, 0.0f)};
}

NemotronEncoderCache NemotronEncoderCache::with_dims(std::size_t num_layers, std::size_t cache_channel_len,
                                                     std::size_t d_model, std::size_t cache_time_len) {
  const auto i = [](std::size_t v) { return static_cast<std::int64_t>(v); };
  return {Array::zeros({i(num_layers), 1, i(cache_channel_len), i(d_model)}),
          Array::zeros({i(num_layers), 1, i(d_model), i(cache_time_len)}),
          {0}};
}

std::expected<EncoderOutput, Error> NemotronModel::run_encoder(std::span<const float> chunk, std::size_t width,
                                                               std::int64_t length, const NemotronEncoderCache& cache,
                                                               std::optional<std::int64_t> target_lang) const {
  std::vector<onnx::NamedTensor> in;
  auto signal = onnx::Tensor::f32({1, static_cast<std::int64_t>(chunk.size() / std::max<std::size_t>(width, 1)),
                                   static_cast<std::int64_t>(width)},
                                  std::vector<float>(chunk.begin(), chunk.end()));
  if (!signal) return std::unexpected(model_error(fmt::format("Failed to create mel chunk: {}", signal.error())));
  in.push_back({"processed_signal", std::move(*signal)});
  auto len = onnx::Tensor::i64({1}, {length});
  if (!len) return std::unexpected(ort_error(len.error()));
  in.push_back({"processed_signal_length", std::move(*len)});
  auto channel = tensor_of(cache.cache_last_channel);
  if (!channel) return std::unexpected(channel.error());
  in.push_back({"cache_last_channel", std::move(*channel)});
  auto time = tensor_of(cache.cache_last_time);
  if (!time) return std::unexpected(time.error());
  in.push_back({"cache_last_time", std::move(*time)});
  auto channel_len = onnx::Tensor::i64({static_cast<std::int64_t>(cache.cache_last_channel_len.size())},
                                       cache.cache_last_channel_len);
  if (!channel_len) return std::unexpected(ort_error(channel_len.error()));
  in.push_back({"cache_last_channel_len", std::move(*channel_len)});
  if (target_lang) {
    auto prompt = onnx::Tensor::i64({1}, {*target_lang});
    if (!prompt) return std::unexpected(ort_error(prompt.error()));
    in.push_back({"prompt_index", std::move(*prompt)});
  }

  ++encoder_runs;
  auto outs = encoder.run(in);
  if (!outs) return std::unexpected(ort_error(outs.error()));
  if (observe_encoder) observe_encoder(*outs);

  auto encoded = float_output(*outs, "encoded", "Failed to extract encoder output");
  if (!encoded) return std::unexpected(encoded.error());
  auto encoded_len = int_output(*outs, "encoded_len", "Failed to extract encoded_len");
  if (!encoded_len) return std::unexpected(encoded_len.error());
  if ((*encoded_len)->ints().empty())
    return std::unexpected(model_error("Failed to extract encoded_len: output 'encoded_len' is empty"));
  auto next_channel = float_output(*outs, "cache_last_channel_next", "Failed to extract cache_last_channel");
  if (!next_channel) return std::unexpected(next_channel.error());
  auto next_time = float_output(*outs, "cache_last_time_next", "Failed to extract cache_last_time");
  if (!next_time) return std::unexpected(next_time.error());
  auto next_len = int_output(*outs, "cache_last_channel_len_next", "Failed to extract cache_len");
  if (!next_len) return std::unexpected(next_len.error());

  EncoderOutput out;
  auto enc = reshaped(**encoded, 3, "Failed to reshape encoder output");
  if (!enc) return std::unexpected(enc.error());
  out.encoded = std::move(*enc);
  out.frames = (*encoded_len)->ints()[0];
  auto c1 = reshaped(**next_channel, 4, "Failed to reshape cache_last_channel");
  if (!c1) return std::unexpected(c1.error());
  auto c2 = reshaped(**next_time, 4, "Failed to reshape cache_last_time");
  if (!c2) return std::unexpected(c2.error());
  if ((*next_len)->shape().size() != 1)
    return std::unexpected(model_error(fmt::format("Failed to reshape cache_len: shape [{}] is not one-dimensional",
                                                   fmt::join((*next_len)->shape(), ", "))));
  out.cache = {std::move(*c1), std::move(*c2), (*next_len)->ints()};
  return out;
}

std::expected<DecoderOutput, Error> NemotronModel::run_decoder(std::span<const float> frame, std::int32_t last_token,
                                                               const Array& state_1, const Array& state_2) const {
  std::vector<onnx::NamedTensor> in;
  auto enc = onnx::Tensor::f32({1, static_cast<std::int64_t>(frame.size()), 1},
                               std::vector<float>(frame.begin(), frame.end()));
  if (!enc) return std::unexpected(model_error(fmt::format("Failed to reshape frame: {}", enc.error())));
  in.push_back({"encoder_outputs", std::move(*enc)});
  auto targets = onnx::Tensor::i32({1, 1}, {last_token});
  if (!targets) return std::unexpected(model_error(fmt::format("Failed to create targets: {}", targets.error())));
  in.push_back({"targets", std::move(*targets)});
  auto target_length = onnx::Tensor::i32({1}, {1});
  if (!target_length) return std::unexpected(ort_error(target_length.error()));
  in.push_back({"target_length", std::move(*target_length)});
  auto s1 = tensor_of(state_1);
  if (!s1) return std::unexpected(s1.error());
  in.push_back({"input_states_1", std::move(*s1)});
  auto s2 = tensor_of(state_2);
  if (!s2) return std::unexpected(s2.error());
  in.push_back({"input_states_2", std::move(*s2)});

  ++decoder_runs;
  auto outs = decoder_joint.run(in);  // all outputs; the three used are taken by name
  if (!outs) return std::unexpected(ort_error(outs.error()));
  auto logits = float_output(*outs, "outputs", "Failed to extract logits");
  if (!logits) return std::unexpected(logits.error());
  auto o1 = float_output(*outs, "output_states_1", "Failed to extract state_1");
  if (!o1) return std::unexpected(o1.error());
  auto o2 = float_output(*outs, "output_states_2", "Failed to extract state_2");
  if (!o2) return std::unexpected(o2.error());
  DecoderOutput out;
  out.logits = (*logits)->floats();
  auto r1 = reshaped(**o1, 3, "Failed to reshape state_1");
  if (!r1) return std::unexpected(r1.error());
  auto r2 = reshaped(**o2, 3, "Failed to reshape state_2");
  if (!r2) return std::unexpected(r2.error());
  out.state_1 = std::move(*r1);
  out.state_2 = std::move(*r2);
  return out;
}

}  // namespace korvale::speechpack::model_nemotron
