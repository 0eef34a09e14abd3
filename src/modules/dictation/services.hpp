// What a dictation needs of its neighbours, its timings and its clock, one
// set per app.
//
// The neighbours reached here are those that belong to other subsystems:
// transcription, the transform presets' language model, the pasteboard, the
// prompt and draft appends, speech output, synthetic typing and the
// recordings library. Each member defaults to the
// real service; tests replace members with `fw::ScopedServices`.
// `transcribe` defaults to this module's own `transcribe::transcribe_dictation`:
// it stays a member so that the dictation tests can put a scripted, gated
// transcription in its place (the finish's races and texts without an
// engine). The capture itself, the overlay, the settings and this module's
// own state are called directly.
//
// Thread-safe: `services(app)` answers a copy of an immutable set.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/services.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/dictation/state.hpp"
#include "modules/account/settings/types.hpp"

namespace korvale::dictation {

// A recognised word, times in seconds from the start of the capture.
struct Word {
  std::string text;
  float start_s = 0;
  float end_s = 0;
};

// What transcribing a capture gives a dictation.
struct Transcription {
  std::string text;                               // final (translated when translation ran)
  std::string raw_text;                           // the engine's text before translation
  std::vector<Word> words;                        // the engine's words (may be empty)
  std::optional<std::string> translation_lang;    // set when `text` is a translation
  float duration_s = 0;                           // sample count ÷ rate
};

// One ended capture, taken whole under the lifecycle lock by the stop that
// ended it, so that a capture started meanwhile can neither empty nor steal
// any of it.
struct CapturedAudio {
  Result<audio::recording::RecordingResult> outcome = audio::recording::RecordingResult{};
  std::vector<float> samples;  // mono
  uint32_t sample_rate = 0;
  // What this capture typed live (null when nothing could be typed).
  std::shared_ptr<state::LiveTyping> live;
  // The live recognition session of this capture, taken out of the live-
  // stream slot (a release leaves it for the transcription to complete);
  // null when there is none. Opaque here.
  std::shared_ptr<void> stream;
  // The screenshot marks noted during the capture.
  std::vector<audio::recording::SnapMark> marks;
};

// The delays and thresholds of the dictation keys.
struct DictationTimings {
  std::chrono::milliseconds start_cue{250};        // a press's start cue waits this long
  std::chrono::milliseconds tap{250};              // a shorter press is a tap
  std::chrono::milliseconds press_timeout{300'000};  // a held press is cancelled after this
  std::chrono::milliseconds hf_announce{250};      // a hands-free capture is announced after this
  std::chrono::milliseconds hf_hold{250};          // a hands-free key held this long finishes on release
  std::chrono::milliseconds hf_limit{1'800'000};   // a hands-free capture is finished after this
};

struct Services {
  // Transcribes one capture with the engine the settings choose (completing
  // its live session when it carries one; a cleared session never types),
  // with cloud fallback and translation; places no marks and stores nothing.
  std::function<Result<Transcription>(const fw::AppHandle&, const CapturedAudio&)> transcribe;
  // Moves the live session out of the live-stream slot (null when empty).
  std::function<std::shared_ptr<void>(const fw::AppHandle&)> take_live_stream;
  // The stored API key of a language-model provider (none when none is usable).
  std::function<Result<std::optional<std::string>>(const fw::AppHandle&, const std::string& provider)> load_api_key;
  // Runs `system_prompt` over `text` with the configured provider; the model's answer.
  std::function<Result<std::string>(const fw::AppHandle&, const settings::types::LlmConfig&, const std::string& system_prompt,
                                    const std::string& text, const std::optional<std::string>& api_key)>
      apply_transform;
  // Replaces the general pasteboard with one text item (called on the main thread).
  std::function<Result<void>(const std::string&)> write_pasteboard;
  // The active prompt's id (none when no prompt is active).
  std::function<Result<std::optional<std::string>>(const fw::AppHandle&)> active_prompt_id;
  // Append a piece to the active prompt / to the draft.
  std::function<Result<void>(const fw::AppHandle&, std::string_view)> append_prompt;
  std::function<Result<void>(const fw::AppHandle&, std::string_view)> append_draft;
  // Stops any speech output at once.
  std::function<void(const fw::AppHandle&)> stop_speaking;
  // Synthetic typing into the focused application, each a job awaited by the
  // caller: type `text`; erase `n` code points; erase `n` then type `text`.
  std::function<Result<void>(const fw::AppHandle&, std::string text)> type_text;
  std::function<Result<void>(const fw::AppHandle&, std::size_t n)> erase_typed;
  std::function<Result<void>(const fw::AppHandle&, std::size_t n, std::string text)> replace_typed;
  // Stores a finished dictation in the recordings library, with the engine
  // that transcribed it (see `recordings::index::save_dictation`).
  std::function<Result<void>(const fw::AppHandle&, std::span<const float> samples, std::uint32_t sample_rate,
                             std::string_view source_text, std::string_view text,
                             std::optional<std::string> translation_lang, std::optional<std::string> language,
                             std::string model)>
      archive;

  DictationTimings timings;
  // The monotonic clock of presses and releases.
  std::function<state::Instant()> now;

  static Services defaults();
};

// A copy of the app's services / changes them (see framework/services.hpp).
inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
inline void edit_services(const fw::AppHandle& app, const std::function<void(Services&)>& fn) {
  fw::edit_services<Services>(app, fn);
}

}  // namespace korvale::dictation
