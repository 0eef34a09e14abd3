// Speaking sessions: one run of saying a text aloud, with its generation
// number and cancel flag, and the "tts://" events that tell the front end
// what happens.
//
// At most one session is current: `begin_session` supersedes the previous
// one (its audio stops at once, its worker stops at the next chunk, and its
// later "tts://progress", "tts://done", "tts://error" and delayed dismiss are
// dropped). `tts_stop` and `tts_dismiss` stop the audio and the worker but
// leave the session current, so it still ends with "tts://done".
//
// Events: "tts://synthesizing" {label, badge}, "tts://speaking" {text,
// duration_ms, badge}, "tts://progress" {elapsed_ms, wave}, "tts://done"
// null, "tts://error" code, "tts://dismissed" null.
//
// The waits (progress 50 ms, completion 100 ms, the dismiss 3 s after an
// error, the 120 ms after a synthetic copy) go through `Services::sleep`, a
// per-app slot tests replace with their own clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "modules/devices/audio/playback.hpp"
#include "modules/account/settings/types.hpp"
#include "modules/tts/types.hpp"

namespace korvale::tts::session {

struct SpeakingSession {
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> cancel_flag;

  bool current() const { return counter->load() == generation; }
};

// What speaking reaches of time and its neighbours, one set per app (see
// framework/services.hpp).
struct Services {
  // Blocks the calling task for `d`; returns early once the program's run
  // drains, so a waiting task never holds up the exit.
  std::function<void(const fw::AppHandle&, std::chrono::milliseconds d)> sleep;
  // The language-model request of speak selection: the configured provider's
  // transform with its stored API key (none when none is usable).
  std::function<Result<std::string>(const fw::AppHandle&, const settings::types::LlmConfig&, std::string_view system_prompt,
                                    std::string_view text)>
      transform;
  // Posts the synthetic copy of the focused application's selection.
  std::function<Result<void>()> post_copy;

  static Services defaults();
};

inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }
// Waits `d` on the session clock; ends early once the program's run drains.
void wait(const fw::AppHandle& app, std::chrono::milliseconds d);
// Whether the program's loop has ended (waiting tasks then stop).
bool closing(const fw::AppHandle& app);

// Starts a new session: advances the session generation, replaces the cancel
// flag (setting the old one), stops the audio at once.
SpeakingSession begin_session(types::TtsState& state, audio::playback::PlaybackState& playback);
// Sets the current session's cancel flag; nothing else.
void cancel_current(types::TtsState& state);
// Runs `step` (a playback begin, push or finish of a session's own stream)
// under the producers' turn, unless the session's `cancel` flag is set:
// answers whether it ran. A superseded session thus never touches the
// playback of the session that superseded it.
bool while_owner(audio::playback::PlaybackState& playback, const std::atomic<bool>& cancel,
                 const std::function<void()>& step);
// Stops any speech (a dictation starts): the session generation moves on, the
// worker and the audio stop, then "tts://dismissed". The overlay is left to
// the dictation.
void stop_speaking(const fw::AppHandle& app);
// A failed step of a still-current session: "tts://error" with the code, and
// 3 s later, if still current, `dismiss`.
void fail(const fw::AppHandle& app, std::string_view code, const SpeakingSession& s);
// "tts://dismissed", then the overlay back in the user's style.
void dismiss(const fw::AppHandle& app);
// Every 50 ms while the session is current: "tts://progress" while audio
// plays; ends once audio that had started has stopped. Returns at once.
void spawn_progress(const fw::AppHandle& app, audio::playback::PlaybackState& playback, const SpeakingSession& s);
// Waits (100 ms steps) until nothing plays, then "tts://done" if still current.
void await_done(const fw::AppHandle& app, audio::playback::PlaybackState& playback, const SpeakingSession& s);

// Runs `fn` on the main thread and waits for its result; an error when the
// main thread cannot be reached.
template <class F>
auto on_main(const fw::AppHandle& app, F&& fn) {
  return app.call_on_main(std::forward<F>(fn));
}

// Commands.
Result<void> tts_stop(types::TtsState& state, audio::playback::PlaybackState& playback);
Result<void> tts_pause(audio::playback::PlaybackState& playback);
Result<void> tts_resume(audio::playback::PlaybackState& playback);
Result<void> tts_dismiss(const fw::AppHandle& app, types::TtsState& state, audio::playback::PlaybackState& playback);

}  // namespace korvale::tts::session
