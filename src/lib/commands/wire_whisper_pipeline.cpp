// Transcription: the command `transcribe_last` (modules/dictation), and the
// engine switch (modules/speech/whisper/pipeline) put into the recordings'
// re-transcription slot.
#include "lib/commands/bodies.hpp"
#include "lib/commands/speech_seams.hpp"
#include "modules/dictation/transcribe.hpp"
#include "modules/dictation/recordings/commands.hpp"
#include "modules/speech/whisper/pipeline.hpp"

namespace korvale_lib::commands {

using namespace korvale;
namespace pl = whisper::pipeline;

void install_whisper_pipeline(BodyTable& t) { t.set<cmd::transcribe_last>(&dictation::transcribe::transcribe_last); }

namespace {

Result<std::string> retranscribe_recording(const fw::AppHandle& app, std::vector<float> samples, uint32_t rate,
                                           std::optional<std::string> language) {
  auto r = pl::transcribe(app, {std::move(samples), rate}, {std::move(language)});
  if (!r) return fail(r.error());
  return std::move(r->text);
}

}  // namespace

void install_speech_seams(const fw::AppHandle& app) {
  fw::edit_services<recordings::commands::Services>(
      app, [](recordings::commands::Services& s) { s.transcribe_offline = &retranscribe_recording; });
}

}  // namespace korvale_lib::commands
