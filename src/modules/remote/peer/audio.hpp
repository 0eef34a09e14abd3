// System sound for the phone: chunks from the capture stream become 20 ms
// Opus packets (48 kHz stereo, 128 kb/s, in-band error correction) for the
// session's audio track. Sound is encoded only while both flags are true;
// at most 200 ms is held back, the oldest dropped first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "framework/app.hpp"
#include "framework/sync.hpp"
#include "modules/remote/peer/capture.hpp"

namespace korvale::remote::audio {

// The two flags of one application, made with its first use and ended with it.
struct Flags {
  // The user shares the machine's sound with the phone (setting and control message).
  std::atomic<bool> SHARING{false};
  // The phone asked for sound ("set_audio").
  std::atomic<bool> VIEWER_WANTS{false};
};

// `app`'s flags.
std::shared_ptr<Flags> flags_of(const fw::AppHandle& app);
// The flags of remote hosting's running application; null while there is none.
std::shared_ptr<Flags> flags();

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint16_t kChannels = 2;
inline constexpr std::size_t kFrameSamples = 1920;   // 20 ms, interleaved
inline constexpr std::size_t kMaxBuffered = 19200;   // 200 ms, interleaved

struct EncodedAudio {
  std::vector<std::uint8_t> bytes;  // one Opus packet
  std::chrono::milliseconds duration{20};
  // When the packet's first sample was taken (steady clock); none when the
  // capture did not say.
  std::optional<std::chrono::steady_clock::time_point> sampled;
};

// Removes every complete 20 ms frame from the front of `buffer`.
std::vector<std::vector<std::int16_t>> take_frames(std::vector<std::int16_t>& buffer);
// One sample to 16 bits: limited to [-1, 1], × 32767, truncated; NaN as 0.
std::int16_t to_i16(float sample);

// Encodes on the calling thread until `chunks` closes (its owner closes it to
// stop the encoder) or `packets` refuses a send; sound passes while both of
// `flags` are true. Each packet carries the sampling instant of its first
// sample, counted back from the newest chunk's (what was buffered before a
// chunk is taken to lead up to it).
void run(fw::Receiver<capture::AudioChunk> chunks, fw::Sender<EncodedAudio> packets, std::shared_ptr<const Flags> flags);

}  // namespace korvale::remote::audio
