// The model memory commands' bodies (modules/model_memory).
#include "lib/commands/bodies.hpp"
#include "modules/model_memory/model_memory.hpp"

namespace korvale_lib::commands {

void install_model_memory(BodyTable& t) {
  namespace mm = korvale::model_memory;
  t.set<cmd::models_memory_state>(&mm::models_memory_state);
  t.set<cmd::stt_unload>(&mm::stt_unload);
  t.set<cmd::tts_unload>(&mm::tts_unload);
  t.set<cmd::llm_unload>(&mm::llm_unload);
}

}  // namespace korvale_lib::commands
