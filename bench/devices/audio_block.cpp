// The audio callback's work on one block of 480 stereo 16-bit frames (10 ms
// at 48 kHz): conversion, mono, the append under the lock and the level event,
// beside a bare convert-and-average loop. Both run in one process; the ratio
// is printed at the end. Run: build/bin/bench_audio_block
#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"
#include "modules/devices/audio/recording.hpp"

namespace {

namespace rec = korvale::audio::recording;
namespace fw = korvale::fw;

constexpr size_t kFrames = 480;

std::vector<int16_t> block() {
  std::vector<int16_t> b(kFrames * 2);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  return b;
}

void BM_CaptureCallback(benchmark::State& state) {
  fw::Builder b;
  auto app = b.build(fw::Context{fw::korvale_config(), {}});
  if (!app) {
    state.SkipWithError("no app");
    return;
  }
  const auto weak = app->handle().downgrade();
  rec::CaptureCore core;
  const auto data = block();
  for (auto _ : state) {
    auto f = rec::convert_block(data.data(), data.size() * 2, rec::BlockFormat::I16);
    rec::push_samples(f, 2, core, weak, nullptr);
    if (core.samples.size() > (1u << 20)) core.samples.clear();
  }
}
BENCHMARK(BM_CaptureCallback);

// Baseline: convert and average into a preallocated buffer, nothing else.
void BM_BareConvertAverage(benchmark::State& state) {
  const auto data = block();
  std::vector<float> out;
  out.reserve(1u << 21);
  for (auto _ : state) {
    for (size_t i = 0; i < kFrames; ++i)
      out.push_back((data[2 * i] / 32767.0f + data[2 * i + 1] / 32767.0f) / 2.0f);
    benchmark::DoNotOptimize(out.data());
    if (out.size() > (1u << 20)) out.clear();
  }
}
BENCHMARK(BM_BareConvertAverage);

}  // namespace

int main(int argc, char** argv) {
  return korvale::bench::run_with_ratio(argc, argv,
                                        "BM_CaptureCallback", "BM_BareConvertAverage", "capture callback / bare loop");
}
