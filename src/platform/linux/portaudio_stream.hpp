// What the PortAudio input and output streams share: opening one direction of
// a device, starting, and a close that waits for the last callback.
#pragma once

#include <portaudio.h>

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/audio_input.hpp"
#include "platform/linux/portaudio_library.hpp"

namespace korvale::platform::portaudio {

inline std::string pa_text(PaError e) { return api().GetErrorText(e); }

// PortAudio's sample format for `format`, or the text that refuses it.
inline Result<PaSampleFormat> sample_format(audio_input::SampleFormat format) {
  using audio_input::SampleFormat;
  switch (format) {
    case SampleFormat::F32: return paFloat32;
    case SampleFormat::I16: return paInt16;
    case SampleFormat::I32: return paInt32;
    case SampleFormat::I8: return paInt8;
    case SampleFormat::U8: return paUInt8;
    default:
      return fail(fmt::format("sample format {} is not supported by PortAudio", audio_input::format_name(format)));
  }
}

enum class Direction { input, output };

// A stream of `Interface` (an input or output stream) whose PortAudio stream
// calls `callback` with this object. Subclasses hold what the callback needs
// and close the stream in their own destructor.
template <class Interface>
class Stream : public Interface {
 public:
  ~Stream() override { close(); }

  Result<void> play() override {
    std::lock_guard lock(mu_);
    if (!stream_) return fail("stream closed");
    if (PaError e = api().StartStream(stream_); e != paNoError) return fail(pa_text(e));
    return {};
  }

  // Stopping lets the device finish what it already holds and returns after
  // the last callback has returned.
  void close() override {
    std::lock_guard lock(mu_);
    if (!stream_) return;
    api().StopStream(stream_);
    api().CloseStream(stream_);
    stream_ = nullptr;
  }

 protected:
  Result<void> open(Direction direction, PaDeviceIndex index, int channels, double sample_rate,
                    audio_input::SampleFormat format, PaStreamCallback* callback) {
    auto pa_format = sample_format(format);
    if (!pa_format) return fail(pa_format.error());
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = channels;
    params.sampleFormat = *pa_format;
    const PaDeviceInfo* info = api().GetDeviceInfo(index);
    if (!info) return fail("device no longer available");
    const bool in = direction == Direction::input;
    params.suggestedLatency = in ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    std::lock_guard lock(mu_);
    PaError e = api().OpenStream(&stream_, in ? &params : nullptr, in ? nullptr : &params, sample_rate,
                              paFramesPerBufferUnspecified, paClipOff, callback, this);
    if (e != paNoError) {
      stream_ = nullptr;
      return fail(pa_text(e));
    }
    return {};
  }

 private:
  std::mutex mu_;
  PaStream* stream_ = nullptr;
};

}  // namespace korvale::platform::portaudio
