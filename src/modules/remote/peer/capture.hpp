// Screen pixels and system sound for the remote session: the capturable
// displays, one capture stream per display, and the records the streams
// deliver (frames to the display thread or a preview pump, sound chunks to
// the audio thread).
//
// Frames are never copied: a `Frame` shares the captured buffer. A stream
// keeps at most 5 frames out at once (its queue depth). Sound always arrives
// at 48 kHz, interleaved.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "framework/sync.hpp"
#include "platform/capture.hpp"

namespace korvale::remote::capture {

struct Frame {
  std::shared_ptr<const platform::capture::PixelBuffer> pixel_buffer;
  std::uint64_t width = 0, height = 0;
  std::uint32_t ordinal = 0;
};

struct AudioChunk {
  std::vector<float> samples;  // interleaved
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  // When the first sample was taken (steady clock); none when unknown.
  std::optional<std::chrono::steady_clock::time_point> sampled;
};

inline constexpr auto kShareableTimeout = std::chrono::seconds(10);
inline constexpr auto kReconfigureTimeout = std::chrono::seconds(2);

// The capturable displays, or "timed out reading displays (screen recording
// permission?)" / the system's text.
Result<std::vector<platform::capture::ShareableDisplay>> shareable_displays();
// How many displays to announce at registration: at least 1; 1 on error.
std::uint32_t display_count_for_registration();

platform::capture::StreamConfig build_config(std::uint32_t fps, std::uint32_t width, std::uint32_t height, bool audio,
                                             bool preview);

// One running capture stream.
class DisplayStream {
 public:
  DisplayStream(std::unique_ptr<platform::capture::Stream> stream, std::uint32_t ordinal, bool preview);
  // Applies a new rate and size with the current `audio` flag:
  // "updateConfiguration timed out" or "updateConfiguration: {}" on failure.
  Result<void> reconfigure(std::uint32_t fps, std::uint32_t width, std::uint32_t height);
  void start() { stream_->start(); }
  void stop() { stream_->stop(); }
  std::uint32_t ordinal() const { return ordinal_; }
  bool preview() const { return preview_; }
  // Whether the stream should capture system sound (applied by `reconfigure`).
  std::atomic<bool> audio{false};

 private:
  std::unique_ptr<platform::capture::Stream> stream_;
  std::uint32_t ordinal_;
  bool preview_;
};

// Starts a stream of `display_id`; frames go to `frames` (BGRA when
// `preview`), sound chunks to `sound`.
Result<std::unique_ptr<DisplayStream>> start_display(std::uint32_t display_id, std::uint32_t ordinal,
                                                     std::uint32_t fps, std::uint32_t width, std::uint32_t height,
                                                     fw::Sender<Frame> frames, fw::Sender<AudioChunk> sound,
                                                     bool audio, bool preview);

// Turns a delivered block of sound into an interleaved chunk: one
// interleaved buffer is taken as it is (at most `frames` × channels); one
// mono plane is doubled into left and right; two planes are interleaved up
// to the shorter one. Nothing (nullopt) when no samples remain.
std::optional<AudioChunk> to_chunk(const platform::capture::AudioSample& sample);

}  // namespace korvale::remote::capture
