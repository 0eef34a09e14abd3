// The dictation key and the hands-free key: press, release, the tap that
// switches dictation mode on, the hands-free capture with its announcement,
// and the two safety limits.
//
// Press: with onboarding finished (else the main window is shown) the press
// time is noted; without both the Accessibility and the event-posting
// permission "dictate://need-permission" goes out; otherwise speech output
// stops and, unless a capture already runs, a capture starts that types live,
// the overlay is surfaced for the press, "dictate://record-start" (null) goes
// out, the start cue plays after `start_cue` and the capture is cancelled
// after `press_timeout` (each delayed task acts only while the capture it
// belongs to still runs). Release: its time is taken first; a press shorter
// than `tap` (or none at all) is a tap: the capture is dropped and the
// overlay shown for a start by its button; otherwise the stopped capture is
// finished, typed, as a task of its own.
//
// Hands-free key: down starts a capture that is not typed live and becomes
// visible only when announced (after `hf_announce`, or at once when the key
// comes up sooner than `hf_hold`); a key held `hf_hold` or longer, or a second
// press, finishes it on its release; another key pressed with it before the
// announcement drops it without any event; `hf_limit` finishes it.
//
// Every end of a capture clears `hands_free_active`. Times come from the
// services' monotonic clock, delays from `DictationTimings`. Blocking (the
// lifecycle lock is held across the capture's start or stop): call from a
// task. Thread-safe.
#pragma once

#include <cstdint>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace korvale::dictation::gesture {

// Answers the capture's start error, if any.
Result<void> dictate_press(const fw::AppHandle& app);
// Never fails.
Result<void> dictate_release(const fw::AppHandle& app);

// The overlay's start button: while dictation mode is on, starts a capture
// that is not typed live, with "dictate://record-start" (null) and the start
// cue at once; no press time, no overlay, no time-out. Answers the capture's
// start error, if any.
Result<void> dictate_click_start(const fw::AppHandle& app);

// Answers the capture's start error, if any.
Result<void> hands_free_down(const fw::AppHandle& app);
// `held_ms`: how long the key was down.
void hands_free_up(const fw::AppHandle& app, uint64_t held_ms);
// Another key went down while the hands-free key was held.
void hands_free_key(const fw::AppHandle& app);
// Drops a hands-free capture that was never shown, without any event.
void cancel_hands_free_quietly(const fw::AppHandle& app);
// Shows that a hands-free capture runs (overlay, "dictate://record-start"
// {"mode":"hands-free"}, start cue); at most once per capture.
void announce_hands_free(const fw::AppHandle& app);

}  // namespace korvale::dictation::gesture
