// The speech front end over 30,560 samples (the largest buffer the streaming
// recognizer keeps: 192 frames) beside the 192 bare 512-point FFTW transforms
// the front end cannot avoid, made with one plan. Both run in one process; the
// ratio is printed at the end (target: at most 4).
// Run: build/bin/bench_speech_frontend
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "engines/speechpack/audio.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace audio = korvale::speechpack::audio;

constexpr std::size_t kSamples = 30'560;
constexpr std::size_t kFrames = kSamples / 160 + 1;  // 192

std::vector<float> samples() {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> s(kSamples);
  for (auto& v : s) v = d(gen);
  return s;
}

void BM_FrontEnd(benchmark::State& state) {
  const auto fb = audio::create_mel_filterbank(512, 128, 16000);
  const auto x = samples();
  for (auto _ : state) {
    auto m = audio::log_mel(fb, x);
    benchmark::DoNotOptimize(m->data.data());
  }
}
BENCHMARK(BM_FrontEnd);

// Baseline: the transforms alone, on frames copied from the buffer.
void BM_BareFftw(benchmark::State& state) {
  const auto x = samples();
  float* in = fftwf_alloc_real(512);
  fftwf_complex* out = fftwf_alloc_complex(257);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(512, in, out, FFTW_ESTIMATE);
  for (auto _ : state) {
    for (std::size_t t = 0; t < kFrames; ++t) {
      const std::size_t start = std::min(t * 160, kSamples - 512);
      std::copy(x.begin() + static_cast<std::ptrdiff_t>(start), x.begin() + static_cast<std::ptrdiff_t>(start + 512), in);
      fftwf_execute(plan);
      benchmark::DoNotOptimize(out[1][0]);
    }
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_BareFftw);

}  // namespace

int main(int argc, char** argv) {
  return korvale::bench::run_with_ratio(argc, argv, "BM_FrontEnd", "BM_BareFftw", "front end / bare FFTW transforms",
                                        true);
}
