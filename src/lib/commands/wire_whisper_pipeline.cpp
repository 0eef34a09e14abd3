// Transcription (modules/whisper_pipeline): the command `transcribe_last`,
// and the engine switch put into the seams of the modules that transcribe
// (dictation, capture's live stream, recordings, videos).
#include "lib/commands/bodies.hpp"
#include "lib/commands/speech_seams.hpp"
#include "modules/dictation/services.hpp"
#include "modules/nemotron/lang.hpp"
#include "modules/nemotron_stream/stream.hpp"
#include "modules/video/transcription.hpp"
#include "modules/whisper_pipeline/pipeline.hpp"

namespace korvale_lib::commands {

using namespace korvale;
namespace pl = whisper::pipeline;
namespace ns = nemotron::stream;

void install_whisper_pipeline(BodyTable& t) { t.set<cmd::transcribe_last>(&pl::transcribe_last); }

namespace {

std::shared_ptr<ns::NemotronStreamSession> take_session(const fw::AppHandle& app) {
  if (auto slot = app.state<ns::NemotronStreamState>()) return slot->get().take();
  return nullptr;
}

Result<dictation::Transcription> transcribe_dictation(const fw::AppHandle& app, const dictation::CapturedAudio& c) {
  auto held = std::static_pointer_cast<ns::NemotronStreamSession>(c.stream);
  auto r = pl::transcribe_capture(app, c.samples, c.sample_rate, false, false, std::move(held));
  if (!r) return fail(r.error());
  dictation::Transcription out;
  out.text = std::move(r->text);
  out.raw_text = std::move(r->raw_text);
  for (auto& w : r->words) out.words.push_back(dictation::Word{std::move(w.text), w.start_s, w.end_s});
  out.translation_lang = std::move(r->translation_lang);
  out.duration_s = r->duration_s;
  return out;
}

Result<video::types::TranscribeOutput> transcribe_video(const fw::AppHandle& app, whisper::types::WhisperState&,
                                                        std::vector<float> samples, uint32_t rate,
                                                        std::optional<std::string> language) {
  auto r = pl::dispatch_transcribe_offline(app, std::move(samples), rate, std::move(language));
  if (!r) return fail(r.error());
  video::types::TranscribeOutput out;
  for (auto& s : r->segments) out.segments.push_back({s.start_s, s.end_s, std::move(s.text)});
  for (auto& w : r->words) out.words.push_back({std::move(w.text), w.start_s, w.end_s});
  out.text = std::move(r->text);
  return out;
}

Result<audio::recording::LiveSender> start_live_session(const fw::AppHandle& app, uint32_t rate,
                                                        const std::string& model_id, const std::string& locale,
                                                        std::shared_ptr<ns::DeltaSink> sink) {
  auto session = ns::NemotronStreamSession::start(app, rate, model_id, locale, std::move(sink));
  if (!session) return fail(session.error());
  auto tx = (*session)->sender();
  if (auto slot = app.state<ns::NemotronStreamState>()) slot->get().put(*session);
  if (!tx) return fail("nemotron stream already finished");
  return audio::recording::LiveSender([tx = *tx](std::vector<float> block) { (void)tx.send(std::move(block)); });
}

}  // namespace

recordings::commands::Services recordings_services() {
  recordings::commands::Services s;
  s.transcribe_offline = [](const fw::AppHandle& app, whisper::types::WhisperState&, std::vector<float> samples,
                            uint32_t rate, std::optional<std::string> language) -> Result<std::string> {
    auto r = pl::dispatch_transcribe_offline(app, std::move(samples), rate, std::move(language));
    if (!r) return fail(r.error());
    return std::move(r->text);
  };
  return s;
}

void install_speech_seams(const fw::AppHandle& app) {
  dictation::edit_services(app, [](dictation::Services& s) {
    s.transcribe = &transcribe_dictation;
    s.take_live_stream = [](const fw::AppHandle& a) { return std::shared_ptr<void>(take_session(a)); };
  });
  app.state_or_default<video::transcription::Speech>().set(&transcribe_video);
  if (auto audio = app.state<audio::recording::AudioState>()) {
    auto services = audio->get().services();
    services.locale_for = [](std::string_view code) { return nemotron::lang::locale_for(code); };
    services.clear_live_stream = [](const fw::AppHandle& a) {
      if (auto slot = a.state<ns::NemotronStreamState>()) slot->get().clear();
    };
    services.start_live_session = &start_live_session;
    audio->get().set_services(std::move(services));
  }
}

}  // namespace korvale_lib::commands
