// Voice styles: one JSON file per voice ("M1.json" …) with two components,
// "style_ttl" (fed to the text encoder and the vector estimator) and
// "style_dp" (fed to the duration predictor), each {"dims": [3 counts],
// "data": values nested three levels deep}; other keys are ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engines/onnx/onnx.hpp"
#include "util/json_fields.hpp"
#include "util/json_read.hpp"

namespace korvale::tts_engine::voice_style {

struct StyleComponent {
  std::vector<std::uint64_t> dims;
  std::vector<std::vector<std::vector<float>>> data;
  static constexpr std::string_view json_name = "StyleComponent";
  static constexpr auto json_fields = std::tuple{
      util::required("dims", &StyleComponent::dims),
      util::required("data", &StyleComponent::data)};
};

struct VoiceStyleData {
  StyleComponent style_ttl;
  StyleComponent style_dp;
  static constexpr std::string_view json_name = "VoiceStyleData";
  static constexpr auto json_fields = std::tuple{
      util::required("style_ttl", &VoiceStyleData::style_ttl),
      util::required("style_dp", &VoiceStyleData::style_dp)};
};

// A loaded voice: two three-dimensional float32 tensors.
struct Style {
  engines::onnx::Tensor ttl;
  engines::onnx::Tensor dp;
};

// The component's values in nesting order, shaped by its dims. Errors:
// "voice style expected 3 dims, got {n}"; "shape [a, b, c] needs {p} values,
// got {m}"; "shape [a, b, c] is too large" (the product is checked for
// overflow before anything is sized by it).
Result<engines::onnx::Tensor> style_to_array(const StyleComponent& component);

// Reads a voice file. Errors: "read voice style: {system error}", the
// reader's text, then those of style_to_array (style_ttl first).
Result<Style> load_voice_style(const std::filesystem::path& path);

}  // namespace korvale::tts_engine::voice_style
