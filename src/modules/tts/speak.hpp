// Reading the selected text aloud, optionally explained or translated first
// by the user's language model, and replaying the last speech.
//
// `speak_selection` begins a speaking session, shows the dictation overlay in
// its speaking look, reads the selection (the platform's selected text, else
// a synthetic Command+C that puts the pasteboard back as it was), runs the
// mode's language-model request, and speaks the result. Failures go out as
// "tts://error" codes: "accessibility", "empty", "explain-failed",
// "translate-failed", and those of the session.
//
// `tts_replay` plays the kept speech at once when text, voice and speed (within
// 0.001) still match, else synthesises the text again in "en".
#pragma once

#include <optional>
#include <string>

#include "framework/app.hpp"
#include "modules/devices/audio/playback.hpp"
#include "modules/tts/types.hpp"

namespace korvale::tts::speak {

// What the explain and translate switches ask for.
struct Mode {
  bool request = false;    // a language-model request runs first
  std::string label;       // progress text during the request
  std::string badge;       // shown with the speech
  std::string prompt;      // the system prompt
  std::string speech_lang; // the language the speech is rendered in
  std::string failure;     // the error code when the request fails
};
Mode mode_for(bool explain, bool translate, const std::string& translate_lang);

// Speaks the focused application's selection; reports through events.
void speak_selection(const fw::AppHandle& app);

// The selection by a synthetic copy, trimmed; none when nothing was copied.
// Every item the pasteboard held before is put back.
std::optional<std::string> copy_selection(const fw::AppHandle& app);

// Commands.
Result<void> tts_speak_selection(const fw::AppHandle& app);
Result<void> tts_replay(const fw::AppHandle& app, types::TtsState& state, audio::playback::PlaybackState& playback,
                        std::string text);

// Registers the "selection" platform input.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::tts::speak
