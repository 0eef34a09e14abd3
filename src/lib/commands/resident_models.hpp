// The engines' resident-model entries for the model memory, which sits
// below the engines and reaches their models only through these (the
// program's setup registers them; tests that drive the memory in process
// preset them).
#pragma once

#include <vector>

#include "framework/app.hpp"
#include "modules/models/model_memory/model_memory.hpp"

namespace korvale_lib::commands {

// Whisper, Parakeet, Nemotron (speech, in this order), text-to-speech and
// the local language model.
std::vector<korvale::model_memory::ResidentEntry> resident_models();

// Registers `resident_models()` with the app's model memory.
void register_resident_models(const korvale::fw::AppHandle& app);

}  // namespace korvale_lib::commands
