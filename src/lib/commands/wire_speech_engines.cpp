// The offline speech engine put into the transcription seam: Parakeet
// transcription for the engine switch (live streams use the resident Nemotron
// model on their own).
#include "lib/commands/speech_seams.hpp"
#include "modules/parakeet/inference.hpp"
#include "modules/whisper_pipeline/pipeline.hpp"

namespace korvale_lib::commands {

using namespace korvale;

void install_speech_engines(const fw::AppHandle& app) {
  whisper::pipeline::edit_engines(app, [](whisper::pipeline::Engines& e) {
    e.parakeet = [](const fw::AppHandle& a, const std::string& id,
                    std::span<const float> samples) -> Result<std::pair<std::string, std::vector<whisper::types::Word>>> {
      auto r = parakeet::inference::transcribe_timestamped(a, id, samples);
      if (!r) return std::unexpected(std::move(r.error()));
      std::vector<whisper::types::Word> words;
      words.reserve(r->second.size());
      for (auto& w : r->second) words.push_back({std::move(w.text), w.start_s, w.end_s});
      return std::pair{std::move(r->first), std::move(words)};
    };
  });
}

}  // namespace korvale_lib::commands
