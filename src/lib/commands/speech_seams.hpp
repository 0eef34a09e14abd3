// The engine switch put into the modules it builds on: dictation and the
// recordings library need transcription but sit below the switch, so their
// slots for it have no default and are filled here (the program's setup
// step; tests that drive those modules in process).
#pragma once

#include "framework/app.hpp"

namespace korvale_lib::commands {

// Dictation's transcription and the recordings' re-transcription.
void install_speech_seams(const korvale::fw::AppHandle& app);

}  // namespace korvale_lib::commands
