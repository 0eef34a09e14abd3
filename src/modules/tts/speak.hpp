// Reading the selected text aloud.
//
// Placeholder until the text-to-speech module lands: does nothing.
#pragma once

#include "framework/app.hpp"

namespace korvale::tts::speak {

// Speaks the focused application's selected text; reports its own outcome.
inline void speak_selection(const fw::AppHandle&) {}

}  // namespace korvale::tts::speak
