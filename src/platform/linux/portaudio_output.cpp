// The PortAudio host's output side: the default output device of ALSA or JACK.
#include <portaudio.h>

#include <algorithm>

#include "platform/audio_output.hpp"
#include "platform/linux/portaudio_stream.hpp"

namespace korvale::platform::audio_output {

namespace {

class PaOutput final : public portaudio::Stream<Stream> {
 public:
  PaOutput(DataCallback data, ErrorCallback error) : data_(std::move(data)), error_(std::move(error)) {}

  // Closed here, while the callback's members still exist.
  ~PaOutput() override { close(); }

  Result<void> open(PaDeviceIndex index, const OutputConfig& config) {
    return Stream::open(portaudio::Direction::output, index, config.channels, config.sample_rate, config.format,
                        &PaOutput::callback);
  }

 private:
  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PaOutput*>(static_cast<Stream*>(user));
    if ((flags & paOutputUnderflow) && self->error_) self->error_("output underflow");
    if (output) self->data_(output, frames);
    return paContinue;
  }

  DataCallback data_;
  ErrorCallback error_;
};

class PaDevice final : public Device {
 public:
  explicit PaDevice(PaDeviceIndex index) : index_(index) {}

  std::optional<std::string> name() const override {
    const PaDeviceInfo* info = portaudio::api().GetDeviceInfo(index_);
    if (!info || !info->name) return std::nullopt;
    return std::string(info->name);
  }
  Result<OutputConfig> default_output_config() const override {
    const PaDeviceInfo* info = portaudio::api().GetDeviceInfo(index_);
    if (!info) return fail("device no longer available");
    if (info->maxOutputChannels <= 0) return fail("device has no output channels");
    OutputConfig c;
    c.sample_rate = static_cast<uint32_t>(info->defaultSampleRate);
    c.channels = static_cast<uint16_t>(std::min(info->maxOutputChannels, 2));
    c.format = SampleFormat::F32;
    return c;
  }
  Result<std::unique_ptr<Stream>> build_output_stream(const OutputConfig& config, DataCallback data,
                                                      ErrorCallback error) override {
    auto s = std::make_unique<PaOutput>(std::move(data), std::move(error));
    if (auto r = s->open(index_, config); !r) return fail(r.error());
    return std::unique_ptr<Stream>(std::move(s));
  }

 private:
  PaDeviceIndex index_;
};

class PaHost final : public Host {
 public:
  std::shared_ptr<Device> default_output_device() override {
    if (!audio_input::ensure_portaudio()) return nullptr;
    PaDeviceIndex i = portaudio::api().GetDefaultOutputDevice();
    if (i == paNoDevice) return nullptr;
    return std::make_shared<PaDevice>(i);
  }
};

}  // namespace

std::shared_ptr<Host> portaudio_output_host() {
  static auto host = std::make_shared<PaHost>();
  return host;
}

}  // namespace korvale::platform::audio_output
