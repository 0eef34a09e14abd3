// Audio output: the system's default output device and callback streams that
// pull interleaved sample blocks from their owner.
//
// A `Host` names the default output device; a `Device` describes its default
// configuration and builds streams; a `Stream` starts with `play` and stops
// with `close`, which returns only after the last data callback has returned
// (dropping a stream closes it). Data callbacks run on the host's own thread,
// one block at a time, and must fill the whole block.
//
// Two hosts exist on Linux:
//   * PortAudio (the default): the default output of ALSA or JACK, sharing the
//     process-wide initialisation of the audio input (`ensure_portaudio`).
//   * the test speaker (platform::testing::speaker, or the IPC transport's
//     "speaker" input): one described device that pulls 10 ms blocks on a
//     clock and records what it receives.
// The host in use is process-wide; switching it affects streams built later.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_input.hpp"
#include "util/result.hpp"

namespace korvale::platform::audio_output {

using audio_input::SampleFormat;

struct OutputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// Fills `frames` interleaved frames in the stream's format at `out`.
using DataCallback = std::function<void(void* out, size_t frames)>;
// A failure while the stream runs (the stream goes on).
using ErrorCallback = std::function<void(const std::string& error)>;

// Output streams start and close like input streams.
using Stream = audio_input::Stream;

class Device {
 public:
  virtual ~Device() = default;
  virtual std::optional<std::string> name() const = 0;
  virtual Result<OutputConfig> default_output_config() const = 0;
  virtual Result<std::unique_ptr<Stream>> build_output_stream(const OutputConfig& config, DataCallback data,
                                                              ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The system's default output device, if any.
  virtual std::shared_ptr<Device> default_output_device() = 0;
};

// The host in use (PortAudio unless the test speaker was installed).
std::shared_ptr<Host> default_host();

}  // namespace korvale::platform::audio_output
