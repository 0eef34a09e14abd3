#include "modules/whisper/resample.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::whisper::engine {

Result<std::vector<float>> resample_to_16k(std::span<const float> samples, uint32_t rate) {
  if (rate == 16000) return std::vector<float>(samples.begin(), samples.end());
  if (rate == 0 || samples.empty()) return fail("no samples to resample");
  const double width = static_cast<double>(rate) / 16000.0;
  const size_t n = samples.size();
  const auto count = static_cast<size_t>(std::floor(static_cast<double>(n) / width));
  std::vector<float> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t from = static_cast<size_t>(std::floor(width * static_cast<double>(i)));
    size_t to = static_cast<size_t>(std::floor(width * static_cast<double>(i + 1)));
    from = std::min(from, n - 1);
    to = std::clamp(to, from + 1, n);
    double sum = 0;
    for (size_t k = from; k < to; ++k) sum += samples[k];
    out.push_back(static_cast<float>(sum / static_cast<double>(to - from)));
  }
  return out;
}

}  // namespace korvale::whisper::engine
