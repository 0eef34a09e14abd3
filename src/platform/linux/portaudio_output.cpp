// The PortAudio host's output side: the default output device of ALSA or JACK.
#include <portaudio.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "platform/audio_output.hpp"

namespace korvale::platform::audio_output {

namespace {

std::string pa_text(PaError e) { return Pa_GetErrorText(e); }

class PaOutput final : public Stream {
 public:
  PaOutput(DataCallback data, ErrorCallback error) : data_(std::move(data)), error_(std::move(error)) {}
  ~PaOutput() override { close(); }

  Result<void> open(PaDeviceIndex index, const OutputConfig& config, PaSampleFormat format) {
    PaStreamParameters out{};
    out.device = index;
    out.channelCount = config.channels;
    out.sampleFormat = format;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info) return fail("device no longer available");
    out.suggestedLatency = info->defaultLowOutputLatency;
    PaError e = Pa_OpenStream(&stream_, nullptr, &out, config.sample_rate, paFramesPerBufferUnspecified, paClipOff,
                              &PaOutput::callback, this);
    if (e != paNoError) {
      stream_ = nullptr;
      return fail(pa_text(e));
    }
    return {};
  }

  Result<void> play() override {
    std::lock_guard lock(mu_);
    if (!stream_) return fail("stream closed");
    if (PaError e = Pa_StartStream(stream_); e != paNoError) return fail(pa_text(e));
    return {};
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (!stream_) return;
    // Stopping plays what the device already holds and returns after the
    // last callback.
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }

 private:
  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PaOutput*>(user);
    if ((flags & paOutputUnderflow) && self->error_) self->error_("output underflow");
    if (output) self->data_(output, frames);
    return paContinue;
  }

  DataCallback data_;
  ErrorCallback error_;
  std::mutex mu_;
  PaStream* stream_ = nullptr;
};

class PaDevice final : public Device {
 public:
  explicit PaDevice(PaDeviceIndex index) : index_(index) {}

  std::optional<std::string> name() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return std::nullopt;
    return std::string(info->name);
  }
  Result<OutputConfig> default_output_config() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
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
    PaSampleFormat format = 0;
    switch (config.format) {
      case SampleFormat::F32: format = paFloat32; break;
      case SampleFormat::I16: format = paInt16; break;
      case SampleFormat::I32: format = paInt32; break;
      default:
        return fail(fmt::format("sample format {} is not supported by PortAudio",
                                audio_input::format_name(config.format)));
    }
    auto s = std::make_unique<PaOutput>(std::move(data), std::move(error));
    if (auto r = s->open(index_, config, format); !r) return fail(r.error());
    return std::unique_ptr<Stream>(std::move(s));
  }

 private:
  PaDeviceIndex index_;
};

class PaHost final : public Host {
 public:
  std::shared_ptr<Device> default_output_device() override {
    if (!audio_input::ensure_portaudio()) return nullptr;
    PaDeviceIndex i = Pa_GetDefaultOutputDevice();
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
