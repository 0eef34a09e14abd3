// The local streaming and offline speech engines put into the transcription
// seams: Parakeet transcription for the engine switch, and the resident
// Nemotron model for live streams and whole-buffer decodes.
#include "lib/commands/speech_seams.hpp"
#include "modules/nemotron/model.hpp"
#include "modules/nemotron_stream/stream.hpp"
#include "modules/parakeet/inference.hpp"
#include "modules/whisper_pipeline/pipeline.hpp"

namespace korvale_lib::commands {

using namespace korvale;

namespace {

// The resident Nemotron model as live recognition uses it (callers hold
// mutex() around each call).
class NemotronStreamModel : public nemotron::stream::StreamModel {
 public:
  explicit NemotronStreamModel(std::shared_ptr<nemotron::model::NemotronModel> m) : model_(std::move(m)) {}
  std::mutex& mutex() override { return model_->mutex(); }
  void reset() override { model_->recognizer().reset(); }
  Result<void> set_target_lang(const std::string& locale) override {
    if (auto r = model_->recognizer().set_target_lang(locale); !r) return fail(r.error().display());
    return {};
  }
  Result<void> feed_chunk(std::span<const float> samples) override { return model_->feed_chunk(samples); }
  std::string get_transcript() override { return model_->recognizer().get_transcript(); }
  Result<std::string> decode_full(std::span<const float> samples) override { return model_->decode_full(samples); }

 private:
  std::shared_ptr<nemotron::model::NemotronModel> model_;
};

}  // namespace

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
  nemotron::stream::set_model_source(
      app, [](const fw::AppHandle& a, const std::string& id, const std::string& locale,
              bool announce) -> Result<std::shared_ptr<nemotron::stream::StreamModel>> {
        auto m = nemotron::model::loaded_model(a, id, locale, announce);
        if (!m) return std::unexpected(std::move(m.error()));
        return std::make_shared<NemotronStreamModel>(std::move(*m));
      });
}

}  // namespace korvale_lib::commands
