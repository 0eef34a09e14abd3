// The transcription of a finished capture: the engine switch (speech), the
// translation, the screenshot marks placed into the text, and the copy kept
// in the recordings library.
//
// Entry points block for the whole transcription: call them from runtime
// workers (the command and dictation tasks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/dictation/services.hpp"
#include "modules/speech/nemotron/stream.hpp"
#include "modules/speech/whisper/types.hpp"

namespace korvale::dictation::transcribe {

// Transcribes a capture: "recorder://transcribing" before the engine runs
// (once more after a cloud fallback), the engine, the translation; with
// `emit_transcript` the pending screenshot marks are placed into `text` and
// "recorder://transcript" {text} is sent; with `save_to_library` the capture
// is saved in the recordings library (a failure is only logged). A live
// session (`held`, else the one in the slot) supplies a Nemotron result.
// Errors end the call before any transcript event: "no audio captured",
// "sample rate unknown", the settings', the cloud's failure, "Cloud
// transcription is temporarily unavailable. Please try again in a moment."
// (cloud mode, no local model), "Speech model '{id}' isn't downloaded yet.
// Open Settings → Voice → download a model." (local mode), the engines'.
Result<whisper::types::TranscribeResult> transcribe_capture(
    const fw::AppHandle& app, std::vector<float> samples, std::uint32_t rate, bool emit_transcript,
    bool save_to_library, std::shared_ptr<nemotron::stream::NemotronStreamSession> held = nullptr);

// A finished dictation's capture through `transcribe_capture` with both
// options off (the finish places the marks and archives), completing the
// live session the capture carries: the default of `Services::transcribe`.
Result<Transcription> transcribe_dictation(const fw::AppHandle& app, const CapturedAudio& capture);

// `transcribe_capture` of a snapshot of the last capture (the capture buffer
// is left as it is), with both options on; answers the final text.
Result<std::string> transcribe_last(const fw::AppHandle& app, audio::recording::AudioState& audio);

}  // namespace korvale::dictation::transcribe
