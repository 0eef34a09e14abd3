#include "engines/speechpack/audio.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include <fmt/format.h>

#include "util/fftw_library.hpp"

namespace korvale::speechpack::audio {

namespace {

using error::Error;

// Slaney mel scale: linear below 1 kHz, logarithmic above.
constexpr double kFSp = 200.0 / 3.0;
constexpr double kMinLogHz = 1000.0;
constexpr double kMinLogMel = kMinLogHz / kFSp;  // 14.999999999999998
const double kLogStep = std::log(6.4) / 27.0;     // 0.06875177742094912

double hz_to_mel(double f) { return f < kMinLogHz ? f / kFSp : kMinLogMel + std::log(f / kMinLogHz) / kLogStep; }
double mel_to_hz(double m) { return m < kMinLogMel ? m * kFSp : kMinLogHz * std::exp((m - kMinLogMel) * kLogStep); }

// FFTW's planner is not thread-safe; plans are made under this lock, once per
// size, and kept for the process (executing a plan is thread-safe).
std::mutex& plan_mu() {
  static std::mutex mu;
  return mu;
}

// Aligned FFT work buffers for one call.
struct Work {
  float* in = nullptr;
  fftwf_complex* out = nullptr;
  explicit Work(std::size_t n)
      : in(util::fftw::api().alloc_real(n)), out(util::fftw::api().alloc_complex(n / 2 + 1)) {}
  ~Work() {
    util::fftw::api().free(in);
    util::fftw::api().free(out);
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
};

// The symmetric Hann window of `n` points, in 32-bit float.
const std::vector<float>& hann(std::size_t n) {
  static std::mutex mu;
  static std::map<std::size_t, std::vector<float>> cache;
  std::lock_guard lock(mu);
  auto [it, fresh] = cache.try_emplace(n);
  if (fresh) {
    it->second.resize(n);
    const float denom = n > 1 ? static_cast<float>(n - 1) : 1.0f;
    for (std::size_t j = 0; j < n; ++j)
      it->second[j] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(j) / denom);
  }
  return it->second;  // map nodes never move
}

// Runs the STFT of `y` (already pre-emphasised) and hands each frame's power
// spectrum (n_fft / 2 + 1 values) to `fn(frame, power)`. Answers T.
template <class Fn>
std::size_t for_each_frame(std::span<const float> y, const FftPlan& plan, std::size_t n_fft, std::size_t hop,
                           std::size_t win_length, Fn&& fn) {
  const std::size_t n = y.size();
  const std::size_t frames = n / hop + 1;
  const std::size_t bins = n_fft / 2 + 1;
  const std::size_t pad = n_fft / 2;
  const std::size_t win = std::min(win_length, n_fft);
  const auto& w = hann(win_length);
  Work work(n_fft);
  std::vector<float> power(bins);
  auto* fft = static_cast<fftwf_plan>(plan.native());
  const auto& fftw = util::fftw::api();
  for (std::size_t t = 0; t < frames; ++t) {
    // Frame t covers padded positions t*hop … t*hop + n_fft - 1, i.e. sample
    // indices start … start + n_fft - 1 with start = t*hop - pad.
    std::fill(work.in, work.in + n_fft, 0.0f);
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(t * hop) - static_cast<std::ptrdiff_t>(pad);
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, -start);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(win),
                                                       static_cast<std::ptrdiff_t>(n) - start);
    for (std::ptrdiff_t p = lo; p < hi; ++p) work.in[p] = y[static_cast<std::size_t>(start + p)] * w[p];
    fftw.execute_dft_r2c(fft, work.in, work.out);
    for (std::size_t k = 0; k < bins; ++k) power[k] = work.out[k][0] * work.out[k][0] + work.out[k][1] * work.out[k][1];
    fn(t, power.data());
  }
  return frames;
}

std::expected<void, Error> check_sizes(std::size_t n_fft, std::size_t hop, std::size_t win_length) {
  if (n_fft < 2 || hop == 0 || win_length == 0 || win_length > n_fft)
    return std::unexpected(Error(Error::Kind::AudioError,
                                 fmt::format("invalid STFT sizes: n_fft {}, hop {}, window {}", n_fft, hop, win_length)));
  return {};
}

}  // namespace

MelFilterbank::MelFilterbank(Matrix w) : weights(std::move(w)) {
  bands.reserve(weights.rows);
  for (std::size_t m = 0; m < weights.rows; ++m) {
    std::size_t lo = weights.cols, hi = 0;
    for (std::size_t k = 0; k < weights.cols; ++k) {
      if (weights.at(m, k) != 0.0f) {
        lo = std::min(lo, k);
        hi = k + 1;
      }
    }
    bands.emplace_back(lo < hi ? lo : 0, lo < hi ? hi : 0);
  }
}

std::vector<float> apply_preemphasis(std::span<const float> samples, float coefficient) {
  std::vector<float> out(samples.size());
  if (samples.empty()) return out;
  out[0] = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) out[i] = samples[i] - coefficient * samples[i - 1];
  return out;
}

std::vector<double> mel_band_edges(std::size_t n_mels, int sample_rate) {
  const double mel_min = hz_to_mel(0.0);
  const double mel_max = hz_to_mel(static_cast<double>(sample_rate) / 2.0);
  std::vector<double> h(n_mels + 2);
  for (std::size_t i = 0; i < h.size(); ++i)
    h[i] = mel_to_hz(mel_min + (mel_max - mel_min) * static_cast<double>(i) / static_cast<double>(n_mels + 1));
  return h;
}

MelFilterbank create_mel_filterbank(std::size_t n_fft, std::size_t n_mels, int sample_rate) {
  const std::size_t bins = n_fft / 2 + 1;
  Matrix w(n_mels, bins);
  const auto h = mel_band_edges(n_mels, sample_rate);
  std::vector<double> f(bins);
  for (std::size_t k = 0; k < bins; ++k) f[k] = static_cast<double>(sample_rate) * static_cast<double>(k) / static_cast<double>(n_fft);
  for (std::size_t m = 0; m < n_mels; ++m) {
    const double norm = 2.0 / (h[m + 2] - h[m]);
    for (std::size_t k = 0; k < bins; ++k) {
      const double lower = (f[k] - h[m]) / (h[m + 1] - h[m]);
      const double upper = (h[m + 2] - f[k]) / (h[m + 2] - h[m + 1]);
      w.at(m, k) = static_cast<float>(std::max(0.0, std::min(lower, upper)) * norm);
    }
  }
  return MelFilterbank(std::move(w));
}

std::expected<FftPlan, Error> FftPlan::forward(std::size_t n_fft) {
  if (n_fft < 2) return std::unexpected(Error(Error::Kind::AudioError, fmt::format("FFT failed: size {}", n_fft)));
  // The first plan loads the library; without it no transform can run.
  if (const auto& lib = util::fftw::library(); !lib)
    return std::unexpected(Error(Error::Kind::AudioError, lib.error()));
  // The mutex is made before the cache, so it outlives the cache's plans.
  std::mutex& mu = plan_mu();
  static std::map<std::size_t, std::shared_ptr<void>> plans;
  std::lock_guard lock(mu);
  auto it = plans.find(n_fft);
  if (it == plans.end()) {
    Work work(n_fft);
    fftwf_plan p = nullptr;
    if (work.in && work.out)
      p = util::fftw::api().plan_dft_r2c_1d(static_cast<int>(n_fft), work.in, work.out, FFTW_ESTIMATE);
    if (!p)
      return std::unexpected(
          Error(Error::Kind::AudioError, fmt::format("FFT failed: PlanCreation {{ size: {} }}", n_fft)));
    // FFTW's planner is not thread-safe, so a plan is destroyed under its lock.
    std::shared_ptr<void> owned(p, [](void* plan) {
      std::lock_guard destroy_lock(plan_mu());
      util::fftw::api().destroy_plan(static_cast<fftwf_plan>(plan));
    });
    it = plans.emplace(n_fft, std::move(owned)).first;
  }
  return FftPlan(n_fft, it->second);
}

std::expected<Matrix, Error> stft(std::span<const float> samples, std::size_t n_fft, std::size_t hop,
                                  std::size_t win_length) {
  auto plan = FftPlan::forward(n_fft);
  if (!plan) return std::unexpected(plan.error());
  return stft_with_plan(samples, *plan, n_fft, hop, win_length);
}

std::expected<Matrix, Error> stft_with_plan(std::span<const float> samples, const FftPlan& plan, std::size_t n_fft,
                                            std::size_t hop, std::size_t win_length) {
  if (auto ok = check_sizes(n_fft, hop, win_length); !ok) return std::unexpected(ok.error());
  if (plan.size() != n_fft)
    return std::unexpected(Error(Error::Kind::AudioError,
                                 fmt::format("FFT failed: plan of size {} for n_fft {}", plan.size(), n_fft)));
  const std::size_t bins = n_fft / 2 + 1;
  const std::size_t frames = samples.size() / hop + 1;
  Matrix power_bins(bins, frames);
  for_each_frame(samples, plan, n_fft, hop, win_length, [&](std::size_t t, const float* power) {
    for (std::size_t k = 0; k < bins; ++k) power_bins.at(k, t) = power[k];
  });
  return power_bins;
}

std::expected<Matrix, Error> log_mel(const MelFilterbank& filterbank, std::span<const float> samples) {
  const std::size_t n_mels = filterbank.n_mels();
  if (samples.empty()) return Matrix(n_mels, 0);
  if (filterbank.weights.cols != kNfft / 2 + 1)
    return std::unexpected(Error(Error::Kind::AudioError,
                                 fmt::format("filterbank has {} columns, expected {}", filterbank.weights.cols,
                                             kNfft / 2 + 1)));
  auto plan = FftPlan::forward(kNfft);
  if (!plan) return std::unexpected(plan.error());
  // Scratch buffers kept per thread: the streaming recognizer recomputes
  // features of a similar buffer on every chunk.
  thread_local std::vector<float> y, power;
  y.resize(samples.size());
  y[0] = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) y[i] = samples[i] - kPreemphasis * samples[i - 1];
  const std::size_t frames = y.size() / kHop + 1;
  const std::size_t bins = kNfft / 2 + 1;
  // The power spectrogram bin by bin (row k holds every frame), so that each
  // filter row is a sum of whole spectrogram rows over its non-zero band.
  power.resize(bins * frames);
  for_each_frame(y, *plan, kNfft, kHop, kWinLength, [&](std::size_t t, const float* p) {
    for (std::size_t k = 0; k < bins; ++k) power[k * frames + t] = p[k];
  });
  Matrix out(n_mels, frames);
  for (std::size_t m = 0; m < n_mels; ++m) {
    float* row = out.data.data() + m * frames;
    const float* weights = filterbank.weights.data.data() + m * bins;
    for (std::size_t k = filterbank.bands[m].first; k < filterbank.bands[m].second; ++k) {
      const float w = weights[k];
      const float* p = power.data() + k * frames;
      for (std::size_t t = 0; t < frames; ++t) row[t] += w * p[t];
    }
    for (std::size_t t = 0; t < frames; ++t) row[t] = std::log(row[t] + kLogGuard);
  }
  return out;
}

}  // namespace korvale::speechpack::audio
