#include "modules/speech/whisper/resample.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::whisper::engine {

Result<std::vector<float>> resample_to_16k(std::span<const float> samples, uint32_t rate) {
  if (rate == 0) return fail("no samples to resample");
  if (rate == 16000) return std::vector<float>(samples.begin(), samples.end());
  if (samples.empty()) return fail("no samples to resample");
  const double width = static_cast<double>(rate) / 16000.0;
  const size_t n = samples.size();
  const auto count = static_cast<size_t>(std::floor(static_cast<double>(n) / width));
  std::vector<float> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // i < n / width, so `from` is always inside the input.
    const auto from = static_cast<size_t>(std::floor(width * static_cast<double>(i)));
    const auto upto = static_cast<size_t>(std::floor(width * static_cast<double>(i + 1)));
    const size_t to = std::max(from + 1, std::min(n, upto));
    float sum = 0.0f;
    for (size_t k = from; k < to; ++k) sum += samples[k];
    out.push_back(sum / static_cast<float>(to - from));
  }
  return out;
}

}  // namespace korvale::whisper::engine
