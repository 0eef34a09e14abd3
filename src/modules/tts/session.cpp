#include "modules/tts/session.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "framework/lifetime.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/llm/keys.hpp"
#include "modules/llm/transform.hpp"

#include "modules/ui/window/overlay.hpp"

namespace korvale::tts::session {

namespace pb = audio::playback;
using namespace std::chrono_literals;

namespace {

// Audio of any session stops at once.
void stop_audio(pb::PlaybackState& playback) {
  pb::stop(playback);
  playback.playing->store(false);
}

}  // namespace

Services Services::defaults() {
  Services s;
  s.sleep = [](const fw::AppHandle& app, std::chrono::milliseconds d) { (void)fw::sleep_for(fw::stop_token(app), d); };
  s.transform = [](const fw::AppHandle& app, const settings::types::LlmConfig& llm, std::string_view prompt,
                   std::string_view text) {
    auto key = llm::keys::load_api_key_pub(app, llm.provider);
    return llm::transform::apply_transform_dispatch(app, llm, std::string(prompt), std::string(text),
                                                    key ? *key : std::nullopt);
  };
  s.post_copy = [] { return keystroke::post_cmd_c(); };
  return s;
}

bool closing(const fw::AppHandle& app) { return app.main_loop().finished(); }

void wait(const fw::AppHandle& app, std::chrono::milliseconds d) { fw::services_snapshot<Services>(app)->sleep(app, d); }

SpeakingSession begin_session(types::TtsState& state, pb::PlaybackState& playback) {
  SpeakingSession s;
  s.counter = state.session_generation;
  s.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // The producers' turn is held while the old session is told to stop and
  // its audio stops: once this returns, no older session begins or feeds a
  // stream (it checks its flag under the same turn).
  std::lock_guard turn(*playback.producer_mu);
  s.generation = state.session_generation->fetch_add(1) + 1;
  {
    std::lock_guard lock(state.session_mu);
    state.session_cancel->store(true);
    state.session_cancel = s.cancel_flag;
  }
  stop_audio(playback);
  return s;
}

void cancel_current(types::TtsState& state) {
  std::lock_guard lock(state.session_mu);
  state.session_cancel->store(true);
}

bool while_owner(pb::PlaybackState& playback, const std::atomic<bool>& cancel, const std::function<void()>& step) {
  std::lock_guard turn(*playback.producer_mu);
  if (cancel.load()) return false;
  step();
  return true;
}

void stop_speaking(const fw::AppHandle& app) {
  auto pst = app.state<pb::PlaybackState>();
  std::optional<std::lock_guard<std::mutex>> turn;
  if (pst) turn.emplace(*pst->get().producer_mu);
  if (auto st = app.state<types::TtsState>()) {
    auto& state = st->get();
    state.session_generation->fetch_add(1);
    cancel_current(state);
  }
  if (pst) stop_audio(pst->get());
  turn.reset();
  app.emit("tts://dismissed", nullptr);
}

void fail(const fw::AppHandle& app, std::string_view code, const SpeakingSession& s) {
  if (!s.current()) return;
  app.emit("tts://error", Json(std::string(code)));
  app.runtime().spawn_detached([app, s] {
    wait(app, 3s);
    if (s.current() && !closing(app)) dismiss(app);
  });
}

void dismiss(const fw::AppHandle& app) {
  app.emit("tts://dismissed", nullptr);
  window::overlay::dictation_overlay_end_speak(app);
}

void spawn_progress(const fw::AppHandle& app, pb::PlaybackState& playback, const SpeakingSession& s) {
  app.runtime().spawn_detached([app, playback = playback, s]() mutable {
    bool started = false;
    while (s.current() && !closing(app)) {
      if (playback.playing->load()) {
        started = true;
        Json wave = pb::wave_window(playback, 56);
        app.emit("tts://progress", Json{{"elapsed_ms", pb::elapsed_ms(playback)}, {"wave", std::move(wave)}});
      } else if (started) {
        return;
      }
      wait(app, 50ms);
    }
  });
}

void await_done(const fw::AppHandle& app, pb::PlaybackState& playback, const SpeakingSession& s) {
  while (playback.playing->load() && !closing(app)) wait(app, 100ms);
  if (s.current()) app.emit("tts://done", nullptr);
}

namespace {

// Stops the current session's worker and its audio, under the producers' turn.
void stop_current(types::TtsState& state, pb::PlaybackState& playback) {
  std::lock_guard turn(*playback.producer_mu);
  cancel_current(state);
  stop_audio(playback);
}

}  // namespace

Result<void> tts_stop(types::TtsState& state, pb::PlaybackState& playback) {
  stop_current(state, playback);
  return {};
}

Result<void> tts_pause(pb::PlaybackState& playback) {
  pb::set_paused(playback, true);
  return {};
}

Result<void> tts_resume(pb::PlaybackState& playback) {
  pb::set_paused(playback, false);
  return {};
}

Result<void> tts_dismiss(const fw::AppHandle& app, types::TtsState& state, pb::PlaybackState& playback) {
  stop_current(state, playback);
  dismiss(app);
  return {};
}

}  // namespace korvale::tts::session
