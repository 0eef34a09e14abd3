// Sound cues.
//
// Placeholder until the dictation module lands: playing does nothing.
#pragma once

namespace korvale::cue {

// Start and stop of a dictation, and the screenshot sound.
enum class CueKind { Start, Stop, Snap };

// Plays the cue without waiting; never fails.
inline void play(CueKind) {}

}  // namespace korvale::cue
