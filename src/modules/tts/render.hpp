// Streamed synthesis within a speaking session, and the replay of samples
// rendered before.
//
// `run_synthesis` gets the engine of the settings' model (loading it when
// needed), announces "tts://synthesizing" {"Generating speech…", badge},
// starts the progress task and runs the render worker on the blocking pool:
// every chunk's length is predicted first, so the first "tts://speaking"
// announces the whole length (gaps of 0.3 s included); chunks are then
// rendered one by one, each pushed to playback as soon as it is ready, with
// the session's cancel flag checked before each. A complete render is kept as
// the state's `CachedSpeech`. Then it waits for the audio to end.
//
// Failures (only while the session is current): "tts://error" "not-installed"
// when the engine's text says "not installed", else "failed"; logged as
// "[korvale tts] run_synthesis: {}" (or "run_synthesis join: {}"). A chunk
// that fails after audio began finishes the playback first, so the device is
// released and progress ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "modules/devices/audio/playback.hpp"
#include "modules/tts/session.hpp"
#include "modules/tts/types.hpp"

namespace korvale::tts::render {

void run_synthesis(const fw::AppHandle& app, types::TtsState& state, const std::string& text, const std::string& lang,
                   const std::string& badge, const session::SpeakingSession& s,
                   audio::playback::PlaybackState& playback);

void play_session(const fw::AppHandle& app, std::vector<float> samples, std::uint32_t sample_rate,
                  const std::string& text, const std::string& badge, std::uint64_t duration_ms,
                  audio::playback::PlaybackState& playback, const session::SpeakingSession& s);

}  // namespace korvale::tts::render
