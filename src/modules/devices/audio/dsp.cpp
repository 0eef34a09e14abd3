#include "modules/devices/audio/dsp.hpp"

#include <cmath>

namespace korvale::audio::dsp {

std::vector<float> resample_linear(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate) {
  if (samples.empty() || from_rate == to_rate || from_rate == 0 || to_rate == 0)
    return std::vector<float>(samples.begin(), samples.end());
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const auto n = static_cast<size_t>(std::floor(ratio * static_cast<double>(samples.size())));
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double p = static_cast<double>(i) / ratio;
    const auto k = static_cast<size_t>(std::floor(p));
    const float a = k < samples.size() ? samples[k] : 0.0f;
    const float b = k + 1 < samples.size() ? samples[k + 1] : a;
    out[i] = a + (b - a) * static_cast<float>(p - static_cast<double>(k));
  }
  return out;
}

}  // namespace korvale::audio::dsp
