// Transcription: the command `transcribe_last` (modules/dictation), and the
// real transcriptions put into the slots of dictation (a capture's) and
// recordings (the engine switch of modules/speech/whisper/pipeline).
#include "lib/commands/bodies.hpp"
#include "lib/commands/speech_seams.hpp"
#include "modules/dictation/services.hpp"
#include "modules/dictation/transcribe.hpp"
#include "modules/speech/nemotron/stream.hpp"
#include "modules/dictation/recordings/commands.hpp"
#include "modules/speech/whisper/pipeline.hpp"

namespace korvale_lib::commands {

using namespace korvale;
namespace pl = whisper::pipeline;
namespace ns = nemotron::stream;

void install_whisper_pipeline(BodyTable& t) { t.set<cmd::transcribe_last>(&dictation::transcribe::transcribe_last); }

namespace {

Result<dictation::Transcription> transcribe_dictation(const fw::AppHandle& app, const dictation::CapturedAudio& c) {
  auto held = std::static_pointer_cast<ns::NemotronStreamSession>(c.stream);
  auto r = dictation::transcribe::transcribe_capture(app, c.samples, c.sample_rate, false, false, std::move(held));
  if (!r) return fail(r.error());
  dictation::Transcription out;
  out.text = std::move(r->text);
  out.raw_text = std::move(r->raw_text);
  for (auto& w : r->words) out.words.push_back(dictation::Word{std::move(w.text), w.start_s, w.end_s});
  out.translation_lang = std::move(r->translation_lang);
  out.duration_s = r->duration_s;
  return out;
}

Result<std::string> retranscribe_recording(const fw::AppHandle& app, whisper::types::WhisperState&,
                                           std::vector<float> samples, uint32_t rate,
                                           std::optional<std::string> language) {
  auto r = pl::transcribe(app, {std::move(samples), rate}, {std::move(language)});
  if (!r) return fail(r.error());
  return std::move(r->text);
}

}  // namespace

void install_speech_seams(const fw::AppHandle& app) {
  dictation::edit_services(app, [](dictation::Services& s) { s.transcribe = &transcribe_dictation; });
  fw::edit_services<recordings::commands::Services>(
      app, [](recordings::commands::Services& s) { s.transcribe_offline = &retranscribe_recording; });
}

}  // namespace korvale_lib::commands
