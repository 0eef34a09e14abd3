// The engine switch put into the recordings library's re-transcription slot,
// which has no default: filled here (the program's setup step; tests that
// drive the module in process). Dictation calls its own transcription
// (modules/dictation/transcribe.hpp) and needs nothing from here.
#pragma once

#include "framework/app.hpp"

namespace korvale_lib::commands {

// The recordings' re-transcription.
void install_speech_seams(const korvale::fw::AppHandle& app);

}  // namespace korvale_lib::commands
