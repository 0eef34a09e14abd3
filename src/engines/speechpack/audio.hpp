// The speech models' feature front end: 16 kHz mono samples to log-mel
// energies, one column per 10 ms frame.
//
// Pre-emphasis (0.97), a short-time Fourier transform (512-point real FFT,
// hop 160, a symmetric 400-point Hann window at the start of each frame, 256
// zeros of padding on both sides, power spectrum), a mel filterbank (Slaney
// scale, area-normalised) and the natural logarithm with a 2^-24 guard. No
// normalisation follows. The filterbank is a value of any row count: the
// streaming model uses 128 rows, the offline transducer 80. The front end
// keeps no state between calls; FFT plans and windows are cached per size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engines/speechpack/error.hpp"

namespace korvale::speechpack::audio {

inline constexpr int kSampleRate = 16000;
inline constexpr std::size_t kNfft = 512;
inline constexpr std::size_t kHop = 160;
inline constexpr std::size_t kWinLength = 400;
inline constexpr std::size_t kMelBins = 128;
inline constexpr float kPreemphasis = 0.97f;
inline constexpr float kLogGuard = 5.9604645e-8f;  // 2^-24

// A row-major matrix of 32-bit floats.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> data;  // rows * cols values

  Matrix() = default;
  Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), data(r * c, 0.0f) {}
  float at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
  float& at(std::size_t r, std::size_t c) { return data[r * cols + c]; }
};

// A mel filterbank: `weights` is n_mels x (n_fft / 2 + 1); `bands[m]` is the
// half-open column range outside which row m is zero (empty for an all-zero
// row), so that applying it multiplies only the non-zero band.
struct MelFilterbank {
  Matrix weights;
  std::vector<std::pair<std::size_t, std::size_t>> bands;

  explicit MelFilterbank(Matrix w);
  std::size_t n_mels() const { return weights.rows; }
};

// y[0] = x[0]; y[i] = x[i] - coefficient * x[i - 1].
std::vector<float> apply_preemphasis(std::span<const float> samples, float coefficient);

// The n_mels + 2 band edges in Hz, equally spaced on the mel scale from 0 Hz
// to sample_rate / 2.
std::vector<double> mel_band_edges(std::size_t n_mels, int sample_rate);

// Built in 64-bit arithmetic, stored as 32-bit floats: row m rises from edge
// m to edge m + 1, falls to edge m + 2, and is scaled by 2 / (its width in Hz).
MelFilterbank create_mel_filterbank(std::size_t n_fft, std::size_t n_mels, int sample_rate);

// A forward real FFT of one size (FFTW single precision). Plans are made once
// per size for the process and shared; executing one is thread-safe.
class FftPlan {
 public:
  // AudioError "FFT failed: …" when no plan can be made.
  static std::expected<FftPlan, error::Error> forward(std::size_t n_fft);
  std::size_t size() const { return n_fft_; }
  void* native() const { return plan_.get(); }

 private:
  FftPlan(std::size_t n, std::shared_ptr<void> plan) : n_fft_(n), plan_(std::move(plan)) {}
  std::size_t n_fft_ = 0;
  // Shared with the process-wide cache; the plan is destroyed with its last holder.
  std::shared_ptr<void> plan_;
};

// The power spectrogram: (n_fft / 2 + 1) x T, T = samples / hop + 1.
std::expected<Matrix, error::Error> stft(std::span<const float> samples, std::size_t n_fft, std::size_t hop,
                                         std::size_t win_length);
std::expected<Matrix, error::Error> stft_with_plan(std::span<const float> samples, const FftPlan& plan,
                                                   std::size_t n_fft, std::size_t hop, std::size_t win_length);

// The log-mel features of a buffer: n_mels x T (row = mel bin, column =
// frame); an empty buffer gives n_mels x 0. Pre-emphasis, STFT (512, 160,
// 400), filterbank, ln(e + 2^-24).
std::expected<Matrix, error::Error> log_mel(const MelFilterbank& filterbank, std::span<const float> samples);

}  // namespace korvale::speechpack::audio
