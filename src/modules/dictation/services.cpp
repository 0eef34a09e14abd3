#include "modules/dictation/services.hpp"

#include <mutex>

#include "modules/clipboard/pasteboard.hpp"
#include "modules/draft/draft.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/transform.hpp"
#include "modules/nemotron_stream/stream.hpp"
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
  // `transcribe` has no default: the engine switch sits above this module
  // and the shell puts it in place at start-up.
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
