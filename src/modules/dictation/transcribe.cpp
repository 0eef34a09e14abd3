#include "modules/dictation/transcribe.hpp"

#include "modules/dictation/marks.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/speech/whisper/models.hpp"
#include "modules/speech/whisper/pipeline.hpp"
#include "util/log.hpp"

namespace korvale::dictation::transcribe {

namespace {

namespace pl = whisper::pipeline;

std::vector<Word> dictation_words(const std::vector<whisper::types::Word>& words) {
  std::vector<Word> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(Word{w.text, w.start_s, w.end_s});
  return out;
}

}  // namespace

Result<whisper::types::TranscribeResult> transcribe_capture(
    const fw::AppHandle& app, std::vector<float> samples, std::uint32_t rate, bool emit_transcript,
    bool save_to_library, std::shared_ptr<nemotron::stream::NemotronStreamSession> held) {
  if (samples.empty()) return fail("no audio captured");
  if (rate == 0) return fail("sample rate unknown");
  std::vector<float> kept;
  if (save_to_library) kept = samples;
  auto st = settings::io::settings_load(app);
  if (!st) return fail(st.error());
  const std::optional<std::string> hint = whisper::models::base_language(st->transcribe_language);
  const float duration_s = static_cast<float>(samples.size()) / static_cast<float>(rate);

  pl::TranscribeOptions options{hint, pl::LiveSession::Take, std::move(held), true};
  auto out = pl::transcribe(app, pl::Audio{std::move(samples), rate}, std::move(options));
  if (!out) return fail(out.error());

  auto [final_text, translation_lang] = pl::maybe_translate(app, out->text);
  whisper::types::TranscribeResult result;
  result.raw_text = out->text;
  result.translation_lang = translation_lang;
  result.duration_s = duration_s;
  if (emit_transcript) {
    const auto words = dictation_words(out->words);
    result.text = finish::place_snaps(app, final_text, words, duration_s);
    app.emit("recorder://transcript", Json(result.text));
  } else {
    result.text = final_text;
  }
  if (save_to_library) {
    auto saved = recordings::index::save_dictation(app, kept, rate, out->text, final_text, translation_lang, hint,
                                                   st->whisper_model, whisper::models::current_engine_label(app));
    if (!saved) util::logf("recordings", "save failed: {}", saved.error());
  }
  result.words = std::move(out->words);
  return result;
}

Result<Transcription> transcribe_dictation(const fw::AppHandle& app, const CapturedAudio& capture) {
  auto held = std::static_pointer_cast<nemotron::stream::NemotronStreamSession>(capture.stream);
  auto r = transcribe_capture(app, capture.samples, capture.sample_rate, false, false, std::move(held));
  if (!r) return fail(r.error());
  Transcription out;
  out.text = std::move(r->text);
  out.raw_text = std::move(r->raw_text);
  out.words = dictation_words(r->words);
  out.translation_lang = std::move(r->translation_lang);
  out.duration_s = r->duration_s;
  return out;
}

Result<std::string> transcribe_last(const fw::AppHandle& app, audio::recording::AudioState& audio) {
  auto [samples, rate] = audio.snapshot_samples();
  auto r = transcribe_capture(app, std::move(samples), rate, true, true);
  if (!r) return fail(r.error());
  return std::move(r->text);
}

}  // namespace korvale::dictation::transcribe
