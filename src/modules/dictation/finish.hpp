// Finishing a dictation: from an ended capture to delivered text.
//
// In order: "dictate://record-stop"; the capture's samples are transcribed;
// the selected transform preset may rewrite the text; the text is typed into
// the focused application (or, when not to be typed, only copied) and copied
// to the pasteboard; a copy with the screenshot tokens goes to the active
// prompt or else the draft; then, only when delivery worked, the text becomes
// the last transcript, the recording goes into the library and
// "dictate://done" reports {"chars","mode","pasted","text","words"}.
//
// Events (to all windows), in the order they can come: "dictate://record-stop"
// null; "dictate://error" (stop, transcription or delivery failed);
// "dictate://empty" null (no samples, blank text); "dictate://transform-error"
// "preset {id} not found"; "dictate://transforming" with the preset id;
// "toast://error" "transform failed: {}" / "dictation mirror failed: {}";
// "dictate://done".
//
// A finish takes no dictation lock: it works on the capture handed to it, so
// finishes may overlap each other and a new capture. Blocking: run it as a
// task of its own (typing waits on the blocking pool, the pasteboard on the
// main thread).
#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/dictation/services.hpp"

namespace korvale::dictation::finish {

// The whole finish of one capture; answers the error it reported, if any.
// `type`: the text is to be typed into the focused application.
Result<void> finish_recorded(const fw::AppHandle& app, CapturedAudio capture, bool type);

// The second half, once transcribed.
Result<void> finish_dictation(const fw::AppHandle& app, const CapturedAudio& capture,
                              const Result<Transcription>& transcription, bool type);

// Puts the text on the general pasteboard from the main thread and waits for
// the outcome ("run_on_main_thread: {}" when it cannot be posted, "channel:
// {}" when no answer comes back).
Result<void> copy_to_clipboard(const fw::AppHandle& app, const std::string& text);

// Runs `finish_recorded` as a task of its own; a failure is printed
// "[korvale] dictation finish failed: {}".
void spawn_finish(const fw::AppHandle& app, CapturedAudio capture, bool type);

}  // namespace korvale::dictation::finish
