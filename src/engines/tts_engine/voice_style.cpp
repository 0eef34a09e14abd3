#include "engines/tts_engine/voice_style.hpp"

#include <fmt/format.h>

#include <limits>

#include "engines/tts_engine/read_file.hpp"

namespace korvale::tts_engine::voice_style {

Result<engines::onnx::Tensor> style_to_array(const StyleComponent& component) {
  const auto& dims = component.dims;
  if (dims.size() != 3) return fail(fmt::format("voice style expected 3 dims, got {}", dims.size()));

  std::size_t count = 0;
  for (auto& outer : component.data)
    for (auto& row : outer) count += row.size();

  // The product of the dims, refusing any that would not fit a tensor shape.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t product = 1;
  bool too_large = false;
  for (auto d : dims) {
    if (d > kMax || (d != 0 && product > kMax / d)) too_large = true;
    if (!too_large) product *= d;
  }
  if (too_large) return fail(fmt::format("shape [{}] is too large", fmt::join(dims, ", ")));
  if (product != count)
    return fail(fmt::format("shape [{}] needs {} values, got {}", fmt::join(dims, ", "), product, count));

  std::vector<float> values;
  values.reserve(count);
  for (auto& outer : component.data)
    for (auto& row : outer) values.insert(values.end(), row.begin(), row.end());
  return engines::onnx::Tensor::f32(
      {static_cast<std::int64_t>(dims[0]), static_cast<std::int64_t>(dims[1]), static_cast<std::int64_t>(dims[2])},
      std::move(values));
}

Result<Style> load_voice_style(const std::filesystem::path& path) {
  auto text = detail::read_file(path, "read voice style");
  if (!text) return std::unexpected(std::move(text.error()));
  auto data = util::read_record<VoiceStyleData>(std::string_view(*text));
  if (!data) return std::unexpected(std::move(data.error()));
  auto ttl = style_to_array(data->style_ttl);
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  auto dp = style_to_array(data->style_dp);
  if (!dp) return std::unexpected(std::move(dp.error()));
  return Style{std::move(*ttl), std::move(*dp)};
}

}  // namespace korvale::tts_engine::voice_style
