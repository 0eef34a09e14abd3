// The model memory commands' bodies (modules/models/model_memory) and the engines'
// resident-model entries.
#include "lib/commands/bodies.hpp"
#include "lib/commands/resident_models.hpp"
#include "modules/llm/local_llm/download.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "modules/tts/types.hpp"
#include "modules/speech/whisper/types.hpp"

namespace korvale_lib::commands {

namespace mm = korvale::model_memory;

void install_model_memory(BodyTable& t) {
  t.set<cmd::models_memory_state>(&mm::models_memory_state);
  t.set<cmd::stt_unload>(&mm::stt_unload);
  t.set<cmd::tts_unload>(&mm::tts_unload);
  t.set<cmd::llm_unload>(&mm::llm_unload);
}

std::vector<mm::ResidentEntry> resident_models() {
  using namespace korvale;
  return {
      mm::state_entry<whisper::types::WhisperState>("whisper", "stt"),
      mm::state_entry<parakeet::state::ParakeetState>("parakeet", "stt"),
      mm::state_entry<nemotron::state::NemotronState>("nemotron", "stt"),
      mm::state_entry<tts::types::TtsState>("tts", "tts"),
      mm::state_entry<local_llm::download::LocalLlmState>("llm", "llm"),
  };
}

void register_resident_models(const korvale::fw::AppHandle& app) {
  for (auto& e : resident_models()) mm::register_resident(app, std::move(e));
}

}  // namespace korvale_lib::commands
