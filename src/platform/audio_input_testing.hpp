// Test hooks of the audio input: a deterministic host described in JSON.
//
//   {"devices": [{"name": "Desk Mic", "rate": 48000, "channels": 2,
//                 "format": "I16", "frames": 72000, "value": 0.5}],
//    "default": 0}
//
// Per device (all optional): "name" (string, or null: no readable name;
// default "Test Mic"), "can_capture" (default true), "rate" (48000),
// "channels" (1), "format" (a sample-format name, "F32"), "frames" (frames to
// deliver, 0), "value" (the constant sample value of those frames, in
// [-1, 1], converted to the format), "samples" (explicit interleaved samples
// in the format's own units, e.g. -32768 for I16; replaces frames/value),
// "block" (frames per callback, 480; 0 delivers one empty block), "fail"
// ({"config"|"build"|"play": error text}), "error_at" (after this many frames
// the error callback gets "test stream error" once).
// Host: "default" (a device index, or null: no default input), "list_error"
// (listing the devices fails with this text).
// {"host": "portaudio"} goes back to the real host.
//
// Frames are delivered unpaced on the stream's own thread right after
// `play`; then the stream stays quiet until closed. Thread-safe.
#pragma once

#include "util/result.hpp"

namespace korvale::platform::testing::audio {

// Installs a test host from its description (or the PortAudio host for
// {"host": "portaudio"}). Errors name the bad member.
Result<void> configure(const Json& description);

// Back to the PortAudio host.
void use_portaudio();

// Streams of the test host opened and not yet closed (for checks that a
// capture released its device).
size_t open_streams();

}  // namespace korvale::platform::testing::audio
