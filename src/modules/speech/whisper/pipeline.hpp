// Speech to text for every caller: the engine switch and the translation.
//
// The switch turns one mono buffer at any rate into text with word times. In
// cloud mode the backend goes first (cloud_stt); when it is out of reach,
// "recorder://cloud-fallback" {reason} is sent and the local model runs. The
// local model is the selected one when installed, else the best installed
// one; its catalogue runtime picks Nemotron ("speechpack"), Parakeet
// ("sherpa-onnx") or Whisper (any other runtime, or no catalogue entry).
//
// Whisper loads take the speech-load lock (model_slot): a load of the model
// that is resident is skipped, another id replaces it (after the Parakeet
// and Nemotron slots are emptied) between "model://load-start" and
// "model://load-done", and a decode still running on the replaced model
// keeps its own reference. Every decode and resampling runs on the blocking
// pool; "join: {}" when such a job fails.
//
// Entry points block for the whole transcription: call them from runtime
// workers (the command and dictation tasks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engines/whisper/whisper.hpp"
#include "framework/app.hpp"
#include "framework/services.hpp"
#include "modules/speech/nemotron/stream.hpp"
#include "modules/speech/whisper/engine.hpp"
#include "modules/speech/whisper/types.hpp"

namespace korvale::whisper::pipeline {

using types::TranscribeOutput;
using types::TranscribeResult;
using types::WhisperState;
using types::Word;

inline constexpr std::string_view kCloudUnavailableText =
    "Cloud transcription is temporarily unavailable. Please try again in a moment.";

// The local engines as the switch calls them, one set per app (see
// framework/services.hpp). The defaults run the real engines.
struct Services {
  // Parakeet: a 16 kHz buffer to text and words (loads its model itself).
  std::function<Result<std::pair<std::string, std::vector<Word>>>(const fw::AppHandle&, const std::string& model_id,
                                                                  std::span<const float> samples_16k)>
      parakeet;
  // Whisper: a new context for a model id, and one decode of 16 kHz samples.
  std::function<Result<std::shared_ptr<engines::whisper::Context>>(const fw::AppHandle&, const std::string& model_id)>
      whisper_load;
  std::function<Result<std::pair<engine::Segments, engine::Words>>(
      const engines::whisper::Context&, std::span<const float> samples_16k, const std::optional<std::string>& language)>
      whisper_run;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

// One mono buffer at any rate.
struct Audio {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

// What a running live recognition session (a Nemotron model) does to a
// transcription.
enum class LiveSession {
  // When one is running, its result stands for the buffer (the phone's
  // dictation, which feeds it).
  Use,
  // It is emptied first and the buffer always decoded (recordings, videos).
  Drop,
  // A capture's: the session in `held`, else the one in the slot, gives the
  // result; without either the buffer is decoded as text only.
  Take,
};

struct TranscribeOptions {
  std::optional<std::string> language;  // the engine's language hint; none: detect
  LiveSession live = LiveSession::Drop;
  // With `Take`: a session already taken from the slot.
  std::shared_ptr<nemotron::stream::NemotronStreamSession> held = nullptr;
  // "recorder://transcribing" before the cloud is asked and again before the
  // local engine runs; cloud mode with no local model then fails with
  // kCloudUnavailableText.
  bool announce = false;
};

// The switch. Errors: "no audio captured", "sample rate unknown", the
// settings', the cloud's failure, "Speech model '{id}' isn't downloaded yet.
// Open Settings → Voice → download a model." (with `announce` in cloud mode:
// kCloudUnavailableText), the engines', "join: {}".
Result<TranscribeOutput> transcribe(const fw::AppHandle& app, Audio audio, TranscribeOptions options);

// The text translated when the settings ask for it, with the target language
// then. Problems are toasts ("translation key lookup failed: {e}",
// "translation failed: {e}", "the translator declined this text — keeping
// the original", "translation returned empty text — keeping original") and
// keep the text. Events: "recorder://translating", "recorder://translate-done".
std::pair<std::string, std::optional<std::string>> maybe_translate(const fw::AppHandle& app, const std::string& text);

}  // namespace korvale::whisper::pipeline
