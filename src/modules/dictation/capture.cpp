#include "modules/dictation/capture.hpp"

#include "modules/dictation/control.hpp"
#include "platform/permissions.hpp"

namespace korvale::dictation::capture {

namespace rec = audio::recording;

Result<std::reference_wrapper<rec::AudioState>> audio_state(const fw::AppHandle& app) {
  return app.state<rec::AudioState>();
}

bool permitted() { return platform::permissions::accessibility_trusted() && platform::permissions::post_event_preflight(); }

bool permitted_or_ask(const fw::AppHandle& app) {
  if (!platform::permissions::accessibility_trusted()) {
    app.emit("dictate://need-permission", Json("accessibility"));
    return false;
  }
  if (!platform::permissions::post_event_preflight()) {
    app.emit("dictate://need-permission", Json("post_event"));
    return false;
  }
  return true;
}

namespace {

void cancel_entry(const fw::AppHandle& app) { (void)control::dictate_cancel(app); }

}  // namespace

Result<void> start(const fw::AppHandle& app, bool type_mode) {
  auto& f = state::flags(app);
  f.canceller.store(&cancel_entry);
  f.type_mode.store(type_mode);
  auto live = state::renew_live(app);
  Result<void> r;
  if (auto audio = audio_state(app))
    r = rec::start_recording(app, audio->get(), {.type_mode = type_mode, .live = std::move(live), .quiet_start = true});
  else
    r = fail(audio.error());
  if (!r) {
    f.recording.store(false);
    app.emit("dictate://error", Json(r.error()));
  }
  return r;
}

CapturedAudio stop_and_take(const fw::AppHandle& app, bool keep_stream) {
  auto& f = state::flags(app);
  f.hands_free_active.store(false);
  CapturedAudio out;
  auto audio = audio_state(app);
  if (!audio) {
    out.outcome = fail(audio.error());
    return out;
  }
  rec::AudioState& st = audio->get();
  out.outcome = rec::stop_recording(app, st);
  std::tie(out.samples, out.sample_rate) = st.snapshot_samples();
  if (keep_stream)
    out.stream = services(app).take_live_stream(app);
  else
    rec::services(app).clear_live_stream(app);
  out.live = state::current_live(app);
  out.marks = rec::take_snaps(app);
  return out;
}

void stop_and_drop(const fw::AppHandle& app) {
  state::flags(app).hands_free_active.store(false);
  auto audio = audio_state(app);
  if (!audio) return;
  (void)rec::stop_recording(app, audio->get());
  rec::services(app).clear_live_stream(app);
}

}  // namespace korvale::dictation::capture
