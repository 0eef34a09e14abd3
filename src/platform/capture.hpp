// Screen and system-sound capture: the displays that can be captured, one
// stream per display delivering frames (and, when asked, system audio), and
// single screenshots of a rectangle.
//
// The Linux implementation is headless and deterministic: a stream runs a
// steady-clock thread of its own that renders frames showing the stream's
// ordinal and a frame counter as large blocks, in the configured size, rate
// and pixel format, and, with audio on, a 48 kHz stereo sine (440 Hz left,
// 660 Hz right) in 10 ms chunks, each stamped with its sampling instant
// (exactly 10 ms apart while the sound runs). At most `queue_depth` frames
// are out at once: a consumer that stalls makes the stream skip frames,
// never queue more. Tests inject failures through `testing`.
//
// Thread-safety: every function may be called from any thread. Outputs are
// called on the stream's own thread, never with a lock of this layer held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "util/result.hpp"

namespace korvale::platform::capture {

struct ShareableDisplay {
  std::uint32_t display_id = 0;
  std::uint32_t width = 0, height = 0;  // points
};

// The capturable displays, in the system's order (the desktop's screens,
// virtual ones included). Fails with the system's text, or after `timeout`.
Result<std::vector<ShareableDisplay>> shareable_displays(std::chrono::milliseconds timeout);

enum class PixelFormat { Nv12FullRange, Bgra };

// One captured image. NV12: `planes[0]` is Y (width × height), `planes[1]`
// interleaved CbCr (width × height / 2). BGRA: `planes[0]` alone, 4 bytes a
// pixel. Shared and immutable once delivered.
struct PixelBuffer {
  std::uint32_t width = 0, height = 0;
  PixelFormat format = PixelFormat::Nv12FullRange;
  std::vector<std::vector<std::uint8_t>> planes;
};

// A block of system sound as the system hands it out: either one buffer of
// interleaved channels, or one mono plane per buffer.
struct AudioBuffer {
  std::vector<float> samples;
  std::uint32_t channels = 1;
};
struct AudioSample {
  std::vector<AudioBuffer> buffers;
  std::size_t frames = 0;  // the block's number of samples per channel
  // The instant the block's first sample was taken (the capture clock, on
  // the steady clock); none when the system did not say.
  std::optional<std::chrono::steady_clock::time_point> sampled;
};

struct StreamConfig {
  std::uint32_t width = 0, height = 0;
  std::uint32_t fps = 1;  // minimum frame interval 1 / max(fps, 1)
  PixelFormat format = PixelFormat::Nv12FullRange;
  std::uint32_t queue_depth = 5;
  bool shows_cursor = true;
  bool captures_audio = false;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 2;
  bool excludes_own_audio = true;
};

// Receives what a stream delivers. Frames come with `nullptr` for an idle
// frame (nothing new on screen).
struct StreamOutput {
  std::function<void(std::shared_ptr<const PixelBuffer>)> on_screen;
  std::function<void(const AudioSample&)> on_audio;
};

class Stream {
 public:
  virtual ~Stream() = default;  // releasing does not wait for a stop request
  virtual void start() = 0;     // delivery on (also after `stop`)
  virtual void stop() = 0;      // delivery paused
  // Applies a new configuration; fails with the system's text, or after
  // `timeout` without an answer.
  virtual Result<void> update_configuration(const StreamConfig& config, std::chrono::milliseconds timeout) = 0;
  virtual StreamConfig configuration() const = 0;
};

// A stream of the whole display `display_id`; not started yet. `ordinal` is
// painted into the frames. The output is kept until the stream is released;
// then it is dropped, which ends receivers waiting on senders it holds.
Result<std::unique_ptr<Stream>> create_stream(std::uint32_t display_id, std::uint32_t ordinal,
                                              const StreamConfig& config, StreamOutput output);

// A screenshot of the global logical rectangle `rect`, rendered at each
// screen's scale; `done` runs once, on another thread or (the headless
// desktop) on the calling thread before this returns.
void capture_rect(Rect rect, std::function<void(Result<std::shared_ptr<const PixelBuffer>>)> done);

namespace testing {
void reset();
// The next display queries fail with `text`; nullopt: they work again.
void fail_shareable(std::optional<std::string> text);
// The next display queries never answer (the caller's time-out applies).
void stall_shareable(bool stall);
// Stream creation fails with `text` (as an output registration error).
void fail_stream_creation(std::optional<std::string> text);
// Configuration updates never answer.
void stall_updates(bool stall);
// Streams running now.
std::size_t live_streams();
}  // namespace testing

}  // namespace korvale::platform::capture
