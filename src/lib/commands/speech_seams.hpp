// The engine switch put into the modules it builds on: dictation and the
// recordings library need transcription but sit below the switch, so their
// slots for it have no default and are filled here (the program's setup step
// and builder; tests that drive those modules in process).
#pragma once

#include "framework/app.hpp"
#include "modules/recordings/commands.hpp"

namespace korvale_lib::commands {

// Dictation's transcription.
void install_speech_seams(const korvale::fw::AppHandle& app);

// The recordings commands' services with re-transcription through the
// offline entry (registered as a managed state by the program's builder).
korvale::recordings::commands::Services recordings_services();

}  // namespace korvale_lib::commands
