#include "engines/tts_engine/engine.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "engines/tts_engine/chunk.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace korvale::tts_engine::engine {

namespace {

constexpr std::size_t kMaxLatentValues = std::size_t{1} << 28;

// Float-to-unsigned as a saturating cast: negative and NaN give 0.
std::uint64_t trunc_to_count(float v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The shortest text that reads back to the same float, without a trailing ".0".
std::string display_f32(float v) {
  std::string s = util::format_f32(v);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

Result<onnx::Tensor> f32_scalar(float v) { return onnx::Tensor::f32({1}, {v}); }

Result<onnx::Tensor> three_dims(Graph g, onnx::Tensor t) {
  if (t.shape().size() != 3 || t.type() != onnx::ElementType::f32)
    return fail(fmt::format("{}: output '{}' is not a three-dimensional float tensor", graph_file(g),
                            graph_output(g)));
  return t;
}

}  // namespace

std::string_view graph_file(Graph g) {
  switch (g) {
    case Graph::DurationPredictor: return "duration_predictor.onnx";
    case Graph::TextEncoder: return "text_encoder.onnx";
    case Graph::VectorEstimator: return "vector_estimator.onnx";
    case Graph::Vocoder: return "vocoder.onnx";
  }
  return "";
}

std::string_view graph_output(Graph g) {
  switch (g) {
    case Graph::DurationPredictor: return "duration";
    case Graph::TextEncoder: return "text_emb";
    case Graph::VectorEstimator: return "denoised_latent";
    case Graph::Vocoder: return "wav_tts";
  }
  return "";
}

Result<onnx::Tensor> run_session(Graph g, const onnx::Session& session, std::span<const onnx::NamedTensor> inputs) {
  const std::string wanted(graph_output(g));
  auto out = session.run(inputs, std::span<const std::string>(&wanted, 1));
  if (!out) return std::unexpected(std::move(out.error()));
  if (out->empty()) return fail(fmt::format("{}: no output '{}'", graph_file(g), wanted));
  return std::move(out->front().tensor);
}

std::mt19937& noise_generator() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

Result<NoisyLatent> sample_noisy_latent(std::int32_t sample_rate, std::int32_t base_chunk_size,
                                        std::int32_t chunk_compress_factor, std::int32_t latent_dim, float duration) {
  const std::int64_t chunk = std::int64_t{base_chunk_size} * chunk_compress_factor;
  if (chunk <= 0) return fail("invalid chunk size from config");
  const std::uint64_t samples = trunc_to_count(duration * static_cast<float>(sample_rate));
  std::uint64_t length = samples / static_cast<std::uint64_t>(chunk) + (samples % static_cast<std::uint64_t>(chunk) ? 1 : 0);
  if (length == 0) length = 1;
  const std::int64_t channels = std::int64_t{latent_dim} * chunk_compress_factor;
  if (channels < 0) return fail("invalid latent size from config");
  if (length > kMaxLatentValues || static_cast<std::uint64_t>(channels) * length > kMaxLatentValues)
    return fail(fmt::format("duration {} s is too long to render", display_f32(duration)));

  const auto L = static_cast<std::int64_t>(length);
  std::vector<float> noise(static_cast<std::size_t>(channels * L));
  std::normal_distribution<float> normal(0.0f, 1.0f);
  auto& gen = noise_generator();
  for (auto& v : noise) v = normal(gen);
  auto noisy = onnx::Tensor::f32({1, channels, L}, std::move(noise));
  if (!noisy) return std::unexpected(std::move(noisy.error()));
  auto mask = onnx::Tensor::f32({1, 1, L}, std::vector<float>(static_cast<std::size_t>(L), 1.0f));
  if (!mask) return std::unexpected(std::move(mask.error()));
  return NoisyLatent{std::move(*noisy), std::move(*mask)};
}

SupertonicEngine::SupertonicEngine(unicode_indexer::UnicodeIndexer indexer, onnx::Session dp, onnx::Session te,
                                   onnx::Session ve, onnx::Session voc, config::Config config)
    : indexer_(std::move(indexer)),
      duration_predictor_(std::move(dp)),
      text_encoder_(std::move(te)),
      vector_estimator_(std::move(ve)),
      vocoder_(std::move(voc)),
      config_(config),
      sample_rate_(config.ae.sample_rate) {}

Result<SupertonicEngine> SupertonicEngine::load(const std::filesystem::path& graph_folder) {
  auto cfg = config::load_cfgs(graph_folder);
  if (!cfg) return std::unexpected(std::move(cfg.error()));
  auto indexer = unicode_indexer::UnicodeIndexer::load(graph_folder / "unicode_indexer.json");
  if (!indexer) return std::unexpected(std::move(indexer.error()));
  std::vector<onnx::Session> sessions;
  for (Graph g : {Graph::DurationPredictor, Graph::TextEncoder, Graph::VectorEstimator, Graph::Vocoder}) {
    auto s = onnx::Session::load(graph_folder / graph_file(g));
    if (!s) return fail(fmt::format("load {}: {}", graph_file(g), s.error()));
    sessions.push_back(std::move(*s));
  }
  return SupertonicEngine(std::move(*indexer), std::move(sessions[0]), std::move(sessions[1]), std::move(sessions[2]),
                          std::move(sessions[3]), *cfg);
}

const onnx::Session& SupertonicEngine::session(Graph g) const {
  switch (g) {
    case Graph::DurationPredictor: return duration_predictor_;
    case Graph::TextEncoder: return text_encoder_;
    case Graph::VectorEstimator: return vector_estimator_;
    case Graph::Vocoder: break;
  }
  return vocoder_;
}

Result<onnx::Tensor> SupertonicEngine::run(Graph g, std::span<const onnx::NamedTensor> inputs) const {
  if (runner_) return runner_(g, session(g), inputs);
  return run_session(g, session(g), inputs);
}

Result<float> SupertonicEngine::predict_duration(std::string_view text, std::string_view lang,
                                                 const voice_style::Style& style, float speed) const {
  auto enc = indexer_.encode(text, lang);
  if (!enc) return std::unexpected(std::move(enc.error()));
  const onnx::NamedTensor inputs[] = {
      {"text_ids", std::move(enc->text_ids)}, {"style_dp", style.dp}, {"text_mask", std::move(enc->text_mask)}};
  auto out = run(Graph::DurationPredictor, inputs);
  if (!out) return std::unexpected(std::move(out.error()));
  const float raw = out->floats().empty() ? 0.0f : out->floats().front();
  const float seconds = raw / speed;
  if (!(seconds > 0) || !std::isfinite(seconds)) return fail("duration predictor returned " + display_f32(seconds));
  return seconds;
}

Result<std::optional<std::vector<float>>> SupertonicEngine::render_chunk(std::string_view text, std::string_view lang,
                                                                         const voice_style::Style& style,
                                                                         std::uint32_t total_steps,
                                                                         const std::atomic<bool>& cancel,
                                                                         float duration) const {
  auto enc = indexer_.encode(text, lang);
  if (!enc) return std::unexpected(std::move(enc.error()));

  const onnx::NamedTensor te_inputs[] = {
      {"text_ids", enc->text_ids}, {"style_ttl", style.ttl}, {"text_mask", enc->text_mask}};
  auto emb = run(Graph::TextEncoder, te_inputs);
  if (!emb) return std::unexpected(std::move(emb.error()));
  auto text_emb = three_dims(Graph::TextEncoder, std::move(*emb));
  if (!text_emb) return std::unexpected(std::move(text_emb.error()));

  auto latent = sample_noisy_latent(config_.ae.sample_rate, config_.ae.base_chunk_size,
                                    config_.ttl.chunk_compress_factor, config_.ttl.latent_dim, duration);
  if (!latent) return std::unexpected(std::move(latent.error()));
  auto total_step = f32_scalar(static_cast<float>(total_steps));
  if (!total_step) return std::unexpected(std::move(total_step.error()));

  // The estimator's inputs; the latent and the step change every round.
  std::vector<onnx::NamedTensor> ve_inputs = {
      {"noisy_latent", std::move(latent->noisy_latent)},
      {"text_emb", std::move(*text_emb)},
      {"style_ttl", style.ttl},
      {"latent_mask", std::move(latent->latent_mask)},
      {"text_mask", std::move(enc->text_mask)},
      {"current_step", *f32_scalar(0.0f)},
      {"total_step", std::move(*total_step)},
  };
  for (std::uint32_t i = 0; i < total_steps; ++i) {
    if (cancel.load(std::memory_order_acquire)) return std::optional<std::vector<float>>();
    ve_inputs[5].tensor = *f32_scalar(static_cast<float>(i));
    auto next = run(Graph::VectorEstimator, ve_inputs);
    if (!next) return std::unexpected(std::move(next.error()));
    auto denoised = three_dims(Graph::VectorEstimator, std::move(*next));
    if (!denoised) return std::unexpected(std::move(denoised.error()));
    ve_inputs[0].tensor = std::move(*denoised);
  }
  if (cancel.load(std::memory_order_acquire)) return std::optional<std::vector<float>>();

  const onnx::NamedTensor voc_inputs[] = {{"latent", std::move(ve_inputs[0].tensor)}};
  auto wav = run(Graph::Vocoder, voc_inputs);
  if (!wav) return std::unexpected(std::move(wav.error()));
  if (wav->type() != onnx::ElementType::f32)
    return fail(fmt::format("{}: output '{}' is not a float tensor", graph_file(Graph::Vocoder),
                            graph_output(Graph::Vocoder)));
  std::vector<float> samples = wav->floats();
  const std::uint64_t keep = trunc_to_count(duration * static_cast<float>(sample_rate_));
  if (keep < samples.size()) samples.resize(static_cast<std::size_t>(keep));
  return std::optional<std::vector<float>>(std::move(samples));
}

Result<std::pair<std::vector<float>, float>> SupertonicEngine::synthesize(std::string_view text, std::string_view lang,
                                                                          const voice_style::Style& style,
                                                                          std::uint32_t total_steps, float speed,
                                                                          float gap_seconds) const {
  const auto chunks = chunk::chunk_text(text, chunk::max_chars_for(lang));
  const std::atomic<bool> never(false);
  const auto gap = static_cast<std::size_t>(trunc_to_count(gap_seconds * static_cast<float>(sample_rate_)));
  std::vector<float> samples;
  float total = 0.0f;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto seconds = predict_duration(chunks[i], lang, style, speed);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    auto rendered = render_chunk(chunks[i], lang, style, total_steps, never, *seconds);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (i > 0) {
      samples.insert(samples.end(), gap, 0.0f);
      total += gap_seconds;
    }
    if (*rendered) samples.insert(samples.end(), (*rendered)->begin(), (*rendered)->end());
    total += *seconds;
  }
  return std::make_pair(std::move(samples), total);
}

}  // namespace korvale::tts_engine::engine
