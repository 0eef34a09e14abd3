// One Whisper transcription through the engine (48 kHz audio: resampling,
// decode, words from tokens) beside the facade's bare decode of the same
// audio at 16 kHz, one run each on the tiny model made for the tests; the
// ratio is printed at the end (target: at most 1.05).
// Run: build/bin/bench_whisper [path of a ggml model]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "engines/whisper/whisper.hpp"
#include "modules/speech/whisper/engine.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace ew = korvale::engines::whisper;
namespace we = korvale::whisper::engine;

// One decoding thread in both runs: ggml's spinning workers make timings
// meaningless on a busy machine.
constexpr int kThreads = 1;

std::string g_model = std::string(KORVALE_ENGINE_FIXTURES) + "/tiny-whisper.bin";

std::vector<float> tone(double seconds, double rate) {
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  return s;
}

std::shared_ptr<ew::Context> context() {
  static auto ctx = ew::Context::load(g_model);
  return ctx ? *ctx : nullptr;
}

// Baseline: the facade's decode of the same audio already at 16 kHz (the
// very samples the engine decodes, resampled before the clock starts).
void BM_BareFullDecode16k(benchmark::State& state) {
  auto ctx = context();
  if (!ctx) return state.SkipWithError("no model");
  const auto audio = *we::resample_to_16k(tone(2.0, 48000), 48000);
  for (auto _ : state) {
    auto out = ew::full_decode(*ctx, audio, {.language = "en", .n_threads = kThreads});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareFullDecode16k)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RunTranscription48k(benchmark::State& state) {
  auto ctx = context();
  if (!ctx) return state.SkipWithError("no model");
  const auto audio = tone(2.0, 48000);
  for (auto _ : state) {
    auto samples = we::resample_to_16k(audio, 48000);
    auto out = we::run_transcription(*ctx, *samples, std::string("en"), kThreads);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RunTranscription48k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_model = argv[1];
  // Loaded, and one decode made, before either run is timed.
  if (auto ctx = context()) (void)ew::full_decode(*ctx, tone(2.0, 16000), {.language = "en", .n_threads = kThreads});
  korvale::bench::RatioReporter reporter("BM_RunTranscription48k/iterations:1", "BM_BareFullDecode16k/iterations:1",
                                         "run_transcription at 48 kHz / bare decode at 16 kHz (CPU time)", true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
