// Test hooks of the audio output: the test speaker.
//
//   {"device": {"name": "Test Speaker", "rate": 48000, "channels": 2,
//               "format": "F32"}}     one default output device
//   {"device": null}                  no output device
//   {"host": "portaudio"}             back to the real devices
//   {}                                read-back only
//
// Device members are optional (defaults as above); formats "F32", "I16",
// "U16", "I32", "F64". Each started stream pulls blocks of rate ÷ 100 frames
// (10 ms) on a clock: real time when installed from JSON alone, or only when
// a test calls `pull` (the manual clock). Every pulled block is recorded.
// The input answers {"frames", "nonzero_frames", "streams", "open"}: frames
// pulled, frames with a sample other than the format's silence, and streams
// started since the speaker was installed, and the streams built and not
// yet closed (a closed stream pulls no more).
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/result.hpp"

namespace korvale::platform::testing::speaker {

// Installs the speaker (or PortAudio for {"host": "portaudio"}). `manual`:
// blocks are pulled only by `pull`. Errors name the bad member.
Result<void> configure(const Json& description, bool manual = false);

// The "speaker" platform input: configures when "device" or "host" is given,
// then answers the record.
Result<Json> input(const Json& args);

// Back to PortAudio; the record is kept until the next configure.
void use_portaudio();

// Manual clock: every started, open stream pulls `blocks` blocks now; answers
// how many streams pulled.
size_t pull(size_t blocks = 1);

struct Record {
  uint64_t frames = 0;
  uint64_t nonzero_frames = 0;
  uint64_t streams = 0;
  // The first samples received, interleaved, in the format's own units
  // (e.g. 32767 for I16); at most a few million.
  std::vector<double> samples;
};
Record record();

// Streams built and not yet closed.
size_t open_streams();

}  // namespace korvale::platform::testing::speaker
