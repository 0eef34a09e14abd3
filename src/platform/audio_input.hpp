// Audio input devices: the system's default input, the devices that can
// capture, and input streams that deliver interleaved sample blocks to a
// callback.
//
// A `Host` lists devices; a `Device` describes itself and builds streams in a
// configuration; a `Stream` starts with `play` and stops with `close`, which
// returns only after the last data callback has returned (dropping a stream
// closes it). Callbacks run on the host's own thread, one block at a time.
//
// Two hosts exist on Linux:
//   * PortAudio (the default): real devices through ALSA or JACK. PortAudio is
//     initialised once per process, lazily, on the first use (see
//     `ensure_portaudio`); ALSA's and JACK's own diagnostics are silenced and
//     no JACK server is started on our behalf.
//   * the test host: devices described in JSON (platform::testing::audio, or
//     the IPC transport's "microphone" input), delivering their frames at once
//     after `play`, then nothing until closed.
// The host in use is process-wide; switching it affects streams built later.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvale::platform::audio_input {

// The sample formats a device may report (interleaved, native endianness).
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// "I8", "I16", … "DsdU32".
std::string_view format_name(SampleFormat f);
std::optional<SampleFormat> format_from_name(std::string_view name);
// Bytes per sample; 0 for the DSD formats of no fixed size here.
size_t sample_bytes(SampleFormat f);

struct StreamConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// One delivered block: interleaved samples in the stream's format.
using DataCallback = std::function<void(const void* data, size_t bytes)>;
// A failure while the stream runs (the stream goes on).
using ErrorCallback = std::function<void(const std::string& error)>;

class Stream {
 public:
  virtual ~Stream() = default;
  virtual Result<void> play() = 0;
  // Stops the callbacks; returns after the last one has returned. Idempotent.
  virtual void close() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // The display name, absent when the system cannot describe the device.
  virtual std::optional<std::string> name() const = 0;
  virtual bool can_capture() const = 0;
  virtual Result<StreamConfig> default_input_config() const = 0;
  virtual Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                             ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The system's default input device, if any.
  virtual std::shared_ptr<Device> default_input_device() = 0;
  // Every device in the host's order (capture-capable or not), or an error.
  virtual Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
};

// The host in use (PortAudio unless a test host was installed).
std::shared_ptr<Host> default_host();

// Initialises PortAudio once per process (later calls answer the first
// outcome). Shared by every PortAudio user (input here, speech output later).
Result<void> ensure_portaudio();

}  // namespace korvale::platform::audio_input
