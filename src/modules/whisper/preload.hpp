// Speech-model preload.
#pragma once

#include "framework/app.hpp"

namespace korvale::whisper::preload {

// Loads the chosen speech model in the background so the first dictation is quick.
void spawn_preload(const fw::AppHandle& app);

}  // namespace korvale::whisper::preload
