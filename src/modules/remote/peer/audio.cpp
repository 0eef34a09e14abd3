#include "modules/remote/peer/audio.hpp"

#include <fmt/format.h>
#include <opus/opus.h>

#include <cmath>

#include "modules/remote/host_app.hpp"
#include "modules/remote/status.hpp"
#include "util/log.hpp"

namespace korvale::remote::audio {

std::vector<std::vector<std::int16_t>> take_frames(std::vector<std::int16_t>& buffer) {
  std::vector<std::vector<std::int16_t>> frames;
  std::size_t whole = buffer.size() / kFrameSamples;
  for (std::size_t i = 0; i < whole; ++i)
    frames.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(i * kFrameSamples),
                        buffer.begin() + static_cast<std::ptrdiff_t>((i + 1) * kFrameSamples));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(whole * kFrameSamples));
  return frames;
}

std::int16_t to_i16(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::trunc(clamped * 32767.0f));
}

namespace {

void log_line(const std::string& line) { util::log_raw(line); }

// How long `samples` interleaved samples last.
std::chrono::nanoseconds span_of(std::size_t samples) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(samples / kChannels) * 1'000'000'000 / kSampleRate);
}

}  // namespace

std::shared_ptr<Flags> flags_of(const fw::AppHandle& app) { return host_app::state_of<Flags>(app); }

std::shared_ptr<Flags> flags() { return host_app::state<Flags>(); }

void run(fw::Receiver<capture::AudioChunk> chunks, fw::Sender<EncodedAudio> packets, std::shared_ptr<const Flags> flags) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_AUDIO, &err);
  if (!enc || err != OPUS_OK) {
    log_line(fmt::format("remote: opus encoder init failed: {}", opus_strerror(err)));
    status::edit(std::string(status::kAudioFailed));
    return;
  }
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(128000));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(5));
  std::vector<std::int16_t> buffer;
  buffer.reserve(7680);
  std::vector<std::uint8_t> out(4000);
  bool warned = false;
  // When the buffer's first sample was taken.
  std::optional<std::chrono::steady_clock::time_point> front;
  while (auto chunk = chunks.recv()) {
    if (!flags->SHARING.load() || !flags->VIEWER_WANTS.load()) {
      buffer.clear();
      continue;
    }
    front.reset();
    if (chunk->sampled) front = *chunk->sampled - span_of(buffer.size());
    if ((chunk->sample_rate != kSampleRate || chunk->channels != kChannels) && !warned) {
      warned = true;
      log_line(fmt::format("remote: audio arrived as {}Hz/{}ch, expected {}Hz/{}ch", chunk->sample_rate,
                           chunk->channels, kSampleRate, kChannels));
    }
    for (float s : chunk->samples) buffer.push_back(to_i16(s));
    if (buffer.size() > kMaxBuffered) {
      if (front) *front += span_of(buffer.size() - kMaxBuffered);
      buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(kMaxBuffered));
    }
    bool gone = false;
    for (const auto& frame : take_frames(buffer)) {
      const auto sampled = front;
      if (front) *front += span_of(kFrameSamples);
      const opus_int32 n = opus_encode(enc, frame.data(), static_cast<int>(kFrameSamples / kChannels), out.data(),
                                       static_cast<opus_int32>(out.size()));
      if (n < 0) {
        log_line(fmt::format("remote: opus encode failed: {}", opus_strerror(n)));
        continue;
      }
      if (n == 0) continue;
      if (!packets.send(EncodedAudio{{out.begin(), out.begin() + n}, std::chrono::milliseconds(20), sampled})) {
        gone = true;
        break;
      }
    }
    if (gone) break;
  }
  opus_encoder_destroy(enc);
}

}  // namespace korvale::remote::audio
