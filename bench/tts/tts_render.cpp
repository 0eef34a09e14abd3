// One chunk rendered by the speech engine (text encoder, eight estimator
// steps, vocoder) on the tiny fixture model, beside the same ten graph runs
// made directly on the ONNX Runtime facade with inputs built beforehand. Both
// run in one process; the ratio is printed at the end (target: at most 1.1).
// Run: build/bin/bench_tts_render
#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>

#include "engines/tts_engine/engine.hpp"

namespace {

namespace te = korvale::tts_engine;
namespace onnx = korvale::engines::onnx;

const std::filesystem::path kModel = KORVALE_TTS_FIXTURE;

struct Loaded {
  std::optional<te::engine::SupertonicEngine> engine;
  std::optional<te::voice_style::Style> style;
};

Loaded& loaded() {
  static Loaded l = [] {
    Loaded x;
    if (auto e = te::engine::SupertonicEngine::load(kModel / "onnx")) x.engine.emplace(std::move(*e));
    if (auto s = te::voice_style::load_voice_style(kModel / "voice_styles" / "M1.json")) x.style.emplace(std::move(*s));
    return x;
  }();
  return l;
}

void BM_RenderChunk(benchmark::State& state) {
  auto& l = loaded();
  if (!l.engine || !l.style) return state.SkipWithError("fixture model missing");
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto out = l.engine->render_chunk("Hi", "en", *l.style, 8, cancel, 0.6f);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RenderChunk);

// Baseline: the same graphs on the same sessions, inputs prepared once.
void BM_DirectGraphRuns(benchmark::State& state) {
  auto& l = loaded();
  if (!l.engine || !l.style) return state.SkipWithError("fixture model missing");
  auto& eng = *l.engine;
  auto enc = eng.indexer().encode("Hi", "en");
  auto latent = te::engine::sample_noisy_latent(800, 4, 2, 2, 0.6f);
  if (!enc || !latent) return state.SkipWithError("inputs");
  const std::string emb_name = "text_emb", latent_name = "denoised_latent", wav_name = "wav_tts";
  for (auto _ : state) {
    const onnx::NamedTensor te_in[] = {
        {"text_ids", enc->text_ids}, {"style_ttl", l.style->ttl}, {"text_mask", enc->text_mask}};
    auto emb = eng.session(te::engine::Graph::TextEncoder).run(te_in, std::span(&emb_name, 1));
    onnx::Tensor current = latent->noisy_latent;
    for (int i = 0; i < 8; ++i) {
      const onnx::NamedTensor ve_in[] = {{"noisy_latent", current},
                                         {"text_emb", (*emb)[0].tensor},
                                         {"style_ttl", l.style->ttl},
                                         {"latent_mask", latent->latent_mask},
                                         {"text_mask", enc->text_mask},
                                         {"current_step", *onnx::Tensor::f32({1}, {float(i)})},
                                         {"total_step", *onnx::Tensor::f32({1}, {8.0f})}};
      auto next = eng.session(te::engine::Graph::VectorEstimator).run(ve_in, std::span(&latent_name, 1));
      current = std::move((*next)[0].tensor);
    }
    const onnx::NamedTensor voc_in[] = {{"latent", std::move(current)}};
    auto wav = eng.session(te::engine::Graph::Vocoder).run(voc_in, std::span(&wav_name, 1));
    benchmark::DoNotOptimize(wav);
  }
}
BENCHMARK(BM_DirectGraphRuns);

}  // namespace

int main(int argc, char** argv) {
  return korvale::bench::run_with_ratio(argc, argv,
                                        "BM_RenderChunk", "BM_DirectGraphRuns", "render_chunk / direct graph runs");
}
