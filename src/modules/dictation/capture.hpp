// Starting and stopping a dictation's capture, shared by the press and
// release, the hands-free key, cancel, finish-now and the overlay's start.
#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/devices/audio/recording.hpp"
#include "modules/dictation/services.hpp"

namespace korvale::dictation::capture {

// The app's managed capture state ("state not managed: …" when it has none).
Result<std::reference_wrapper<audio::recording::AudioState>> audio_state(const fw::AppHandle& app);

// Whether both the Accessibility and the event-posting permission are
// granted; when not, emits "dictate://need-permission" with "accessibility"
// (tested first) or "post_event".
bool permitted_or_ask(const fw::AppHandle& app);
// Both permissions, without an event.
bool permitted();

// Starts a dictation capture; call holding the lifecycle lock after swapping
// `recording` to true. Sets the type mode, renews the live-typing record and
// registers the canceller; on an error clears `recording`, emits
// "dictate://error" and answers it.
Result<void> start(const fw::AppHandle& app, bool type_mode);

// Stops the running capture and takes it whole; call holding the lifecycle
// lock after swapping `recording` to false. `keep_stream`: the live session
// goes with the capture (a release); otherwise the live-stream slot is
// emptied. Clears `hands_free_active`.
CapturedAudio stop_and_take(const fw::AppHandle& app, bool keep_stream);

// The same for a capture that is thrown away: stops it, empties the
// live-stream slot, clears `hands_free_active`.
void stop_and_drop(const fw::AppHandle& app);

}  // namespace korvale::dictation::capture
