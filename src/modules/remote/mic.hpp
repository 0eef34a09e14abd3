// Dictation from the phone's microphone.
//
// The phone streams its microphone as base64 chunks of mono, signed 16-bit
// little-endian samples at 16 kHz ("audio" messages), then ends the
// dictation ("audio_end") or abandons it ("audio_cancel"). The samples
// gather in one process-wide buffer (at most 120 s, plus the chunk that
// crossed the limit). The first chunk of a dictation shows the desktop
// dictation overlay and, when the chosen speech model streams, starts a live
// recognition whose partial texts go to the phone. `finish` transcribes the
// whole buffer with the engine the settings choose, translates when asked,
// keeps the dictation in the recordings library and answers the text. It
// neither types nor copies the text on this machine.
//
// Messages to the phone ("dictation_stage", "transcript_partial", "notice",
// "transcripts") are queued with remote::session::push_latest_to_viewer, so a
// newer one replaces one of the same kind still waiting.
//
// Thread-safety: the three entry points are called by the data channel's
// task one message at a time; they are safe to call from any thread. Locks:
// the buffer before the live stream's sender, never the other way round.
#pragma once

#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace korvale::remote::mic {

// One "audio" chunk. A chunk that is not canonical standard base64 is
// ignored; an odd last byte is dropped. Never blocks on I/O.
void push(std::string_view b64);

// Ends the dictation and answers the final text (not trimmed). Blocks for
// the whole transcription: call it from a runtime worker. Errors:
// "audio buffer busy", "no audio captured", "app not ready", or the
// transcription's own error text.
Result<std::string> finish();

// Abandons the dictation: hides the overlay, drops a live session this
// dictation started and empties the buffer. Tells the phone nothing.
void discard();

}  // namespace korvale::remote::mic
