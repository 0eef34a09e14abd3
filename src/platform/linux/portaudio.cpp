// The PortAudio host: real input devices through ALSA or JACK.
#include <portaudio.h>

#include <cstdlib>
#include <mutex>

#include "platform/audio_input.hpp"
#include "platform/linux/portaudio_stream.hpp"

namespace korvale::platform::audio_input {

namespace {

using portaudio::pa_text;

class PaInput final : public portaudio::Stream<Stream> {
 public:
  PaInput(DataCallback data, ErrorCallback error, size_t frame_bytes)
      : data_(std::move(data)), error_(std::move(error)), frame_bytes_(frame_bytes) {}

  // Closed here, while the callback's members still exist.
  ~PaInput() override { close(); }

  Result<void> open(PaDeviceIndex index, const StreamConfig& config) {
    return Stream::open(portaudio::Direction::input, index, config.channels, config.sample_rate, config.format,
                        &PaInput::callback);
  }

 private:
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags flags, void* user) {
    auto* self = static_cast<PaInput*>(static_cast<Stream*>(user));
    if ((flags & paInputOverflow) && self->error_) self->error_("input overflow");
    if (input) self->data_(input, frames * self->frame_bytes_);
    return paContinue;
  }

  DataCallback data_;
  ErrorCallback error_;
  size_t frame_bytes_;
};

class PaDevice final : public Device {
 public:
  explicit PaDevice(PaDeviceIndex index) : index_(index) {}

  std::optional<std::string> name() const override {
    const PaDeviceInfo* info = portaudio::api().GetDeviceInfo(index_);
    if (!info || !info->name) return std::nullopt;
    return std::string(info->name);
  }
  bool can_capture() const override {
    const PaDeviceInfo* info = portaudio::api().GetDeviceInfo(index_);
    return info && info->maxInputChannels > 0;
  }
  Result<StreamConfig> default_input_config() const override {
    const PaDeviceInfo* info = portaudio::api().GetDeviceInfo(index_);
    if (!info) return fail("device no longer available");
    if (info->maxInputChannels <= 0) return fail("device has no input channels");
    StreamConfig c;
    c.sample_rate = static_cast<uint32_t>(info->defaultSampleRate);
    c.channels = static_cast<uint16_t>(std::min(info->maxInputChannels, 2));
    c.format = SampleFormat::F32;
    return c;
  }
  Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                     ErrorCallback error) override {
    auto s = std::make_unique<PaInput>(std::move(data), std::move(error), sample_bytes(config.format) * config.channels);
    if (auto r = s->open(index_, config); !r) return fail(r.error());
    return std::unique_ptr<Stream>(std::move(s));
  }

 private:
  PaDeviceIndex index_;
};

class PaHost final : public Host {
 public:
  std::shared_ptr<Device> default_input_device() override {
    if (!ensure_portaudio()) return nullptr;
    PaDeviceIndex i = portaudio::api().GetDefaultInputDevice();
    if (i == paNoDevice) return nullptr;
    return std::make_shared<PaDevice>(i);
  }
  Result<std::vector<std::shared_ptr<Device>>> devices() override {
    if (auto r = ensure_portaudio(); !r) return fail(r.error());
    PaDeviceIndex n = portaudio::api().GetDeviceCount();
    if (n < 0) return fail(pa_text(n));
    std::vector<std::shared_ptr<Device>> out;
    for (PaDeviceIndex i = 0; i < n; ++i) out.push_back(std::make_shared<PaDevice>(i));
    return out;
  }
};

}  // namespace

Result<void> ensure_portaudio() {
  static std::once_flag once;
  static Result<void> outcome;
  std::call_once(once, [] {
    // Loading silences the sound systems' diagnostics. JACK_NO_START_SERVER
    // is set by the process set-up before any thread starts.
    const auto& lib = portaudio::library();
    if (!lib) {
      outcome = fail(lib.error());
      return;
    }
    if (PaError e = (*lib)->Initialize(); e != paNoError) outcome = fail(pa_text(e));
  });
  return outcome;
}

std::shared_ptr<Host> portaudio_host() {
  static auto host = std::make_shared<PaHost>();
  return host;
}

}  // namespace korvale::platform::audio_input
