// The transcription services put into the modules that transcribe: they
// reach the engine switch through seams of their own, filled here once per
// app (the program's setup step; tests that drive those modules in process).
#pragma once

#include "framework/app.hpp"
#include "modules/recordings/commands.hpp"

namespace korvale_lib::commands {

// Dictation's transcription and live-session hand-over, the capture's live
// stream (start, clear, locale), and video transcription.
void install_speech_seams(const korvale::fw::AppHandle& app);

// The recordings commands' services with re-transcription through the
// offline entry (registered as a managed state by the program's builder).
korvale::recordings::commands::Services recordings_services();

}  // namespace korvale_lib::commands
