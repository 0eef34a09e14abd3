#include "modules/dictation/services.hpp"

#include "modules/devices/clipboard/pasteboard.hpp"
#include "modules/library/draft/draft.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/transform.hpp"
#include "modules/speech/nemotron/stream.hpp"
#include "modules/library/prompt/body.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/dictation/recordings/index.hpp"
#include "modules/dictation/transcribe.hpp"
#include "modules/tts/session.hpp"
#include "modules/speech/whisper/models.hpp"

namespace korvale::dictation {

Services Services::defaults() {
  Services s;
  s.transcribe = &transcribe::transcribe_dictation;
  s.take_live_stream = [](const fw::AppHandle& app) -> std::shared_ptr<void> {
    if (auto slot = app.state<nemotron::stream::NemotronStreamState>()) return slot->get().take();
    return nullptr;
  };
  s.load_api_key = [](const fw::AppHandle& app, const std::string& provider) {
    return llm::keys::load_api_key_pub(app, provider);
  };
  s.apply_transform = [](const fw::AppHandle& app, const settings::types::LlmConfig& llm,
                         const std::string& system_prompt, const std::string& text,
                         const std::optional<std::string>& api_key) {
    return llm::transform::apply_transform_dispatch(app, llm, system_prompt, text, api_key);
  };
  s.write_pasteboard = [](const std::string& text) { return clipboard::pasteboard::write_text(text); };
  s.active_prompt_id = [](const fw::AppHandle& app) { return prompts::storage::active_prompt_id(app); };
  s.append_prompt = [](const fw::AppHandle& app, std::string_view piece) { return prompt::append_text(app, piece); };
  s.append_draft = [](const fw::AppHandle& app, std::string_view piece) { return draft::append_text(app, piece); };
  s.stop_speaking = &tts::session::stop_speaking;
  s.type_text = &keystroke::run_type_job;
  s.erase_typed = &keystroke::run_erase_job;
  s.replace_typed = &keystroke::run_replace_job;
  s.archive = [](const fw::AppHandle& app, std::span<const float> samples, std::uint32_t rate,
                 std::string_view source_text, std::string_view text, std::optional<std::string> translation_lang,
                 std::optional<std::string> language, std::string model) {
    return recordings::index::save_dictation(app, samples, rate, source_text, text, std::move(translation_lang),
                                             std::move(language), std::move(model),
                                             whisper::models::current_engine_label(app));
  };
  s.now = [] { return std::chrono::steady_clock::now(); };
  return s;
}

}  // namespace korvale::dictation
