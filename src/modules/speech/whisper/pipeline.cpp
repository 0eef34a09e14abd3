#include "modules/speech/whisper/pipeline.hpp"

#include <fmt/format.h>

#include "modules/speech/cloud_stt/cloud_stt.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/transform.hpp"
#include "modules/models/model_memory/model_memory.hpp"
#include "modules/speech/nemotron/lang.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "modules/speech/parakeet/inference.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/speech/whisper/models.hpp"
#include "modules/speech/whisper/resample.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvale::whisper::pipeline {

namespace {

namespace ns = nemotron::stream;
using model_catalog::ModelRuntime;
using settings::types::AppMode;
using Session = ns::NemotronStreamSession;

// What an engine gave: Whisper's segments, or none for the others.
struct EngineText {
  std::string text;
  std::vector<Word> words;
  std::optional<engine::Segments> segments;
};

std::string no_model_text(std::string_view id) {
  return fmt::format("Speech model '{}' isn't downloaded yet. Open Settings → Voice → download a model.", id);
}

ModelRuntime runtime_of(const fw::AppHandle& app, std::string_view id) {
  auto entry = models::find_stt(app, id);
  return entry ? entry->runtime : ModelRuntime::WhisperCpp;
}

template <class T>
void unload_state(const fw::AppHandle& app) {
  if (auto s = app.state<T>()) s->get().unload();
}

Result<EngineText> run_whisper(const fw::AppHandle& app, const std::string& model_id, std::vector<float> samples,
                               std::uint32_t rate, const std::optional<std::string>& language) {
  auto state = app.state<WhisperState>();
  if (!state) return fail(state.error());
  WhisperState& whisper = state->get();
  const Services e = services(app);
  std::shared_ptr<engines::whisper::Context> context;
  {
    model_slot::ModelSlot<engines::whisper::Context>::LoadGuard guard(whisper.slot);
    context = guard.resident(model_id);
    if (!context) {
      // At most one local speech model is resident.
      guard.clear();
      unload_state<parakeet::state::ParakeetState>(app);
      unload_state<nemotron::state::NemotronState>(app);
      model_memory::load_start(app, "whisper", model_id);
      auto loaded = e.whisper_load(app, model_id);
      if (!loaded) return fail(loaded.error());
      context = std::move(*loaded);
      // An unload during the load leaves nothing resident; this call still
      // decodes with what it loaded.
      if (guard.store(model_id, context)) model_memory::load_done(app, "whisper", model_id);
    }
  }
  whisper.touch();
  using Decoded = std::pair<engine::Segments, engine::Words>;
  auto decoded = ns::run_blocking<Decoded>(app, [context, samples = std::move(samples), rate, language,
                                                  run = e.whisper_run]() -> Result<Decoded> {
    // Audio already at 16 kHz is decoded as it came (resampling would only
    // copy it).
    if (rate == 16000) return run(*context, samples, language);
    auto s16 = engine::resample_to_16k(samples, rate);
    if (!s16) return fail(s16.error());
    return run(*context, *s16, language);
  });
  if (!decoded) return fail(decoded.error());
  auto& [segments, words] = *decoded;
  EngineText out{engine::join_segments(segments), std::move(words), std::move(segments)};
  return out;
}

Result<EngineText> run_parakeet(const fw::AppHandle& app, const std::string& model_id, std::vector<float> samples,
                                std::uint32_t rate) {
  using Decoded = std::pair<std::string, std::vector<Word>>;
  auto decoded = ns::run_blocking<Decoded>(app, [app, model_id, samples = std::move(samples), rate,
                                                  run = services(app).parakeet]() -> Result<Decoded> {
    auto s16 = engine::resample_to_16k(samples, rate);
    if (!s16) return fail(s16.error());
    return run(app, model_id, *s16);
  });
  if (!decoded) return fail(decoded.error());
  return EngineText{std::move(decoded->first), std::move(decoded->second), std::nullopt};
}

EngineText from_transcript(ns::Transcript t) { return EngineText{std::move(t.first), std::move(t.second), std::nullopt}; }

EngineText from_cloud(cloud_stt::TranscribeResult r) {
  EngineText out;
  out.text = std::move(r.text);
  for (auto& w : r.words) out.words.push_back(Word{std::move(w.text), w.start, w.end});
  return out;
}

// The cloud's answer: the engine text, the call's end (failed), or none
// after announcing the fallback.
std::optional<Result<EngineText>> try_cloud(const fw::AppHandle& app, std::span<const float> samples,
                                            std::uint32_t rate, const std::optional<std::string>& hint) {
  auto outcome = cloud_stt::transcribe(app, samples, hint, rate);
  if (auto* r = std::get_if<cloud_stt::TranscribeResult>(&outcome)) return Result<EngineText>(from_cloud(std::move(*r)));
  if (auto* f = std::get_if<cloud_llm::Outcome::Failed>(&outcome)) return Result<EngineText>(fail(f->message));
  app.emit("recorder://cloud-fallback", Json(std::get<cloud_llm::Outcome::Unavailable>(outcome).reason));
  return std::nullopt;
}

}  // namespace

// -- engines ----------------------------------------------------------------------------

Services Services::defaults() {
  Services e;
  e.parakeet = [](const fw::AppHandle& app, const std::string& id,
                  std::span<const float> samples) -> Result<std::pair<std::string, std::vector<Word>>> {
    auto r = parakeet::inference::transcribe_timestamped(app, id, samples);
    if (!r) return fail(std::move(r.error()));
    std::vector<Word> words;
    words.reserve(r->second.size());
    for (auto& w : r->second) words.push_back({std::move(w.text), w.start_s, w.end_s});
    return std::pair{std::move(r->first), std::move(words)};
  };
  e.whisper_load = [](const fw::AppHandle& app, const std::string& id) { return engine::load_model(app, id); };
  e.whisper_run = [](const engines::whisper::Context& ctx, std::span<const float> samples,
                     const std::optional<std::string>& language) {
    return engine::run_transcription(ctx, samples, language);
  };
  return e;
}

// -- the switch -------------------------------------------------------------------------

Result<TranscribeOutput> transcribe(const fw::AppHandle& app, Audio audio, TranscribeOptions options) {
  if (options.live == LiveSession::Drop)
    if (auto slot = app.state<ns::NemotronStreamState>()) slot->get().clear();
  auto& samples = audio.samples;
  const std::uint32_t rate = audio.rate;
  auto& language = options.language;
  const bool use_live_stream = options.live == LiveSession::Use;
  if (samples.empty()) return fail("no audio captured");
  if (rate == 0) return fail("sample rate unknown");
  auto st = settings::io::settings_load(app);
  if (!st) return fail(st.error());

  auto run = [&]() -> Result<EngineText> {
    const bool cloud = st->mode == AppMode::Cloud;
    if (cloud) {
      if (options.announce) app.emit("recorder://transcribing", nullptr);
      if (auto r = try_cloud(app, samples, rate, language)) return std::move(*r);
    }
    auto id = models::resolve_stt_model(app, st->whisper_model);
    if (!id)
      return fail(cloud && options.announce ? std::string(kCloudUnavailableText) : no_model_text(st->whisper_model));
    const ModelRuntime runtime = runtime_of(app, *id);
    if (options.announce) app.emit("recorder://transcribing", nullptr);
    switch (runtime) {
      case ModelRuntime::Speechpack: {
        const std::string locale = nemotron::lang::locale_for(st->transcribe_language);
        auto t = [&]() -> Result<ns::Transcript> {
          if (options.live == LiveSession::Take)
            return options.held ? ns::finish_on_pool(app, std::move(options.held))
                                : ns::finish_or_decode(app, *id, std::move(samples), locale, rate);
          bool busy = false;
          if (auto slot = app.state<ns::NemotronStreamState>()) busy = slot->get().busy();
          return use_live_stream && busy ? ns::finish_or_decode(app, *id, std::move(samples), locale, rate)
                                         : ns::decode_timed(app, *id, std::move(samples), rate, locale);
        }();
        if (!t) return fail(t.error());
        return from_transcript(std::move(*t));
      }
      case ModelRuntime::SherpaOnnx: return run_parakeet(app, *id, std::move(samples), rate);
      default: return run_whisper(app, *id, std::move(samples), rate, language);
    }
  };
  auto out = run();
  if (!out) return fail(out.error());
  TranscribeOutput result;
  if (out->segments) {
    result.segments = std::move(*out->segments);
    result.text = engine::join_segments(result.segments);
  } else {
    result.segments = engine::segments_from_words(out->words);
    result.text = std::move(out->text);
  }
  result.words = std::move(out->words);
  return result;
}

// -- translation ------------------------------------------------------------------------

std::pair<std::string, std::optional<std::string>> maybe_translate(const fw::AppHandle& app, const std::string& text) {
  if (util::trim_space(text).empty()) return {text, std::nullopt};
  auto st = settings::io::settings_load(app);
  if (!st || !st->translation.enabled) return {text, std::nullopt};
  const std::string& source = st->transcribe_language;
  const std::string& target = st->translation.target_lang;
  if (source == target && source != "auto" && !source.empty()) return {text, std::nullopt};
  app.emit("recorder://translating", nullptr);
  auto key = llm::keys::load_api_key_pub(app, st->llm.provider);
  if (!key) {
    app.emit("toast://error", Json(fmt::format("translation key lookup failed: {}", key.error())));
    app.emit("recorder://translate-done", nullptr);
    return {text, std::nullopt};
  }
  auto answer = llm::transform::translate_dispatch(app, st->llm, source, target, text, *key);
  app.emit("recorder://translate-done", nullptr);
  if (!answer) {
    app.emit("toast://error", Json(fmt::format("translation failed: {}", answer.error())));
    return {text, std::nullopt};
  }
  if (llm::transform::looks_like_refusal(*answer)) {
    app.emit("toast://error", Json("the translator declined this text — keeping the original"));
    return {text, std::nullopt};
  }
  if (util::trim_space(*answer).empty()) {
    app.emit("toast://error", Json("translation returned empty text — keeping original"));
    return {text, std::nullopt};
  }
  return {std::move(*answer), target};
}

}  // namespace korvale::whisper::pipeline
