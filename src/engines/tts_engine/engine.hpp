// The on-device speech engine: the four-graph "supertonic" model on ONNX
// Runtime (duration predictor, text encoder, vector estimator, vocoder) turns
// one prepared chunk, a language code and a voice style into mono float
// samples at the model's sample rate.
//
// Graph folder ("onnx" of an installed model): "tts.json",
// "unicode_indexer.json", "duration_predictor.onnx", "text_encoder.onnx",
// "vector_estimator.onnx", "vocoder.onnx". Sessions use ONNX Runtime's
// default options (no optimisation level, threads or provider imposed).
//
// An engine is a plain value with no threads; its holder keeps it behind a
// mutex and calls it from one thread at a time. The only cross-thread input
// is `render_chunk`'s cancel flag, read (acquire) before each estimator step
// and once more before the vocoder; a running graph is never interrupted.
// Noise comes from a per-thread generator seeded from the system's random
// source (`noise_generator`), so two renderings of one chunk differ slightly.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/onnx/onnx.hpp"
#include "engines/tts_engine/config.hpp"
#include "engines/tts_engine/unicode_indexer.hpp"
#include "engines/tts_engine/voice_style.hpp"

namespace korvale::tts_engine::engine {

namespace onnx = engines::onnx;

enum class Graph { DurationPredictor, TextEncoder, VectorEstimator, Vocoder };

// "duration_predictor.onnx", … (also the load order).
std::string_view graph_file(Graph g);
// The output the engine uses: "duration", "text_emb", "denoised_latent", "wav_tts".
std::string_view graph_output(Graph g);

// Runs one graph with its inputs and answers its used output. The engine's
// default runs `session`; tests install their own (to count runs, stand in
// for a graph, or set the cancel flag between steps) and may call
// `run_session` for the real run.
using GraphRunner =
    std::function<Result<onnx::Tensor>(Graph, const onnx::Session&, std::span<const onnx::NamedTensor>)>;
Result<onnx::Tensor> run_session(Graph g, const onnx::Session& session, std::span<const onnx::NamedTensor> inputs);

// The calling thread's noise generator (seeded from std::random_device on
// first use). Tests may reseed or replace it.
std::mt19937& noise_generator();

struct NoisyLatent {
  onnx::Tensor noisy_latent;  // float32 [1, C, L], standard normal draws
  onnx::Tensor latent_mask;   // float32 [1, 1, L], all 1.0
};

// chunk = base_chunk_size × chunk_compress_factor (0 or less: "invalid chunk
// size from config"); samples = trunc(duration × sample_rate) (negative or
// NaN: 0); L = max(1, ceil(samples / chunk)); C = latent_dim ×
// chunk_compress_factor. A latent above 2^28 values is refused ("duration {}
// s is too long to render") rather than allocated.
Result<NoisyLatent> sample_noisy_latent(std::int32_t sample_rate, std::int32_t base_chunk_size,
                                        std::int32_t chunk_compress_factor, std::int32_t latent_dim, float duration);

class SupertonicEngine {
 public:
  // Reads the configuration and the character table, then creates the four
  // sessions in file order. The first failure ends the load: "read tts.json:
  // …", the reader's text, "read unicode_indexer.json: …", "load {file}: …".
  static Result<SupertonicEngine> load(const std::filesystem::path& graph_folder);

  // Seconds of speech for one chunk, divided by `speed`. Error "duration
  // predictor returned {value}" when that is not above 0 and finite ("0",
  // "-1.5", "NaN", "inf").
  Result<float> predict_duration(std::string_view text, std::string_view lang, const voice_style::Style& style,
                                 float speed) const;

  // Renders one chunk of `duration` seconds: the text encoder, `total_steps`
  // estimator steps, the vocoder; the first trunc(duration × rate) samples.
  // None when `cancel` was seen set (before a step or before the vocoder).
  Result<std::optional<std::vector<float>>> render_chunk(std::string_view text, std::string_view lang,
                                                         const voice_style::Style& style, std::uint32_t total_steps,
                                                         const std::atomic<bool>& cancel, float duration) const;

  // The whole text: chunks of 120 ("ko", "ja") or 300 characters, each
  // predicted and rendered, floor(gap × rate) zero samples between chunks.
  // Answers the samples and the total seconds (durations plus gaps). Cannot
  // be cancelled; the first error ends it.
  Result<std::pair<std::vector<float>, float>> synthesize(std::string_view text, std::string_view lang,
                                                          const voice_style::Style& style, std::uint32_t total_steps,
                                                          float speed, float gap_seconds) const;

  std::int32_t sample_rate() const { return sample_rate_; }
  const config::Config& config() const { return config_; }
  const unicode_indexer::UnicodeIndexer& indexer() const { return indexer_; }
  const onnx::Session& session(Graph g) const;

  // Test seam: every graph run goes through `runner` (null restores the default).
  void set_graph_runner(GraphRunner runner) { runner_ = std::move(runner); }

 private:
  SupertonicEngine(unicode_indexer::UnicodeIndexer indexer, onnx::Session dp, onnx::Session te, onnx::Session ve,
                   onnx::Session voc, config::Config config);
  Result<onnx::Tensor> run(Graph g, std::span<const onnx::NamedTensor> inputs) const;

  unicode_indexer::UnicodeIndexer indexer_;
  onnx::Session duration_predictor_;
  onnx::Session text_encoder_;
  onnx::Session vector_estimator_;
  onnx::Session vocoder_;
  config::Config config_;
  std::int32_t sample_rate_ = 0;
  GraphRunner runner_;
};

}  // namespace korvale::tts_engine::engine
