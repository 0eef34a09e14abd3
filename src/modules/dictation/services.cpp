#include "modules/dictation/services.hpp"

#include <mutex>

#include "modules/clipboard/pasteboard.hpp"
#include "modules/draft/draft.hpp"
#include "modules/prompt/body.hpp"
#include "modules/prompts/storage.hpp"
#include "modules/tts/session.hpp"

namespace korvale::dictation {

namespace {

struct ServicesCell {
  std::mutex mu;
  Services services = Services::defaults();
};

}  // namespace

Services Services::defaults() {
  Services s;
  // Transcription, transforms and speech output arrive with their own
  // modules; until then a dictation ends in the transcription's error.
  s.transcribe = [](const fw::AppHandle&, const CapturedAudio&) -> Result<Transcription> {
    return fail("whisper::pipeline::transcribe_last_with is not available yet");
  };
  s.take_live_stream = [](const fw::AppHandle&) { return std::shared_ptr<void>(); };
  s.load_api_key = [](const fw::AppHandle&, const std::string&) -> Result<std::optional<std::string>> {
    return std::optional<std::string>();
  };
  s.apply_transform = [](const fw::AppHandle&, const settings::types::LlmConfig&, const std::string&, const std::string&,
                         const std::optional<std::string>&) -> Result<std::string> {
    return fail("llm::transform::apply_transform_dispatch is not available yet");
  };
  s.write_pasteboard = [](const std::string& text) { return clipboard::pasteboard::write_text(text); };
  s.active_prompt_id = [](const fw::AppHandle& app) { return prompts::storage::active_prompt_id(app); };
  s.append_prompt = [](const fw::AppHandle& app, std::string_view piece) { return prompt::append_text(app, piece); };
  s.append_draft = [](const fw::AppHandle& app, std::string_view piece) { return draft::append_text(app, piece); };
  s.stop_speaking = &tts::session::stop_speaking;
  s.now = [] { return std::chrono::steady_clock::now(); };
  return s;
}

Services services(const fw::AppHandle& app) {
  auto& cell = app.state_or_default<ServicesCell>();
  std::lock_guard lock(cell.mu);
  return cell.services;
}

void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  auto& cell = app.state_or_default<ServicesCell>();
  std::lock_guard lock(cell.mu);
  fn(cell.services);
}

}  // namespace korvale::dictation
