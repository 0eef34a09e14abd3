#include "modules/remote/peer/capture.hpp"

#include <algorithm>

namespace korvale::remote::capture {

namespace pc = platform::capture;

Result<std::vector<pc::ShareableDisplay>> shareable_displays() {
  auto displays = pc::shareable_displays(std::chrono::duration_cast<std::chrono::milliseconds>(kShareableTimeout));
  if (!displays) {
    if (displays.error() == "timed out")
      return std::unexpected(std::string("timed out reading displays (screen recording permission?)"));
    return std::unexpected(displays.error());
  }
  return displays;
}

std::uint32_t display_count_for_registration() {
  auto displays = shareable_displays();
  if (!displays) return 1;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(displays->size()));
}

pc::StreamConfig build_config(std::uint32_t fps, std::uint32_t width, std::uint32_t height, bool audio,
                              bool preview) {
  pc::StreamConfig c;
  c.width = width;
  c.height = height;
  c.format = preview ? pc::PixelFormat::Bgra : pc::PixelFormat::Nv12FullRange;
  c.fps = std::max<std::uint32_t>(fps, 1);
  c.queue_depth = 5;
  c.shows_cursor = true;
  c.captures_audio = audio;
  if (audio) {
    c.sample_rate = 48000;
    c.channels = 2;
    c.excludes_own_audio = true;
  }
  return c;
}

DisplayStream::DisplayStream(std::unique_ptr<pc::Stream> stream, std::uint32_t ordinal, bool preview)
    : stream_(std::move(stream)), ordinal_(ordinal), preview_(preview) {}

Result<void> DisplayStream::reconfigure(std::uint32_t fps, std::uint32_t width, std::uint32_t height) {
  auto r = stream_->update_configuration(build_config(fps, width, height, audio.load(), preview_),
                                         std::chrono::duration_cast<std::chrono::milliseconds>(kReconfigureTimeout));
  if (!r) {
    if (r.error() == "timed out") return std::unexpected(std::string("updateConfiguration timed out"));
    return std::unexpected("updateConfiguration: " + r.error());
  }
  return {};
}

std::optional<AudioChunk> to_chunk(const pc::AudioSample& sample) {
  const std::size_t n = sample.frames;
  if (n == 0 || sample.buffers.empty()) return std::nullopt;
  AudioChunk chunk;
  if (sample.buffers.size() == 1 && sample.buffers[0].channels >= 2) {
    const auto& b = sample.buffers[0];
    const std::size_t take = std::min(b.samples.size(), n * b.channels);
    chunk.samples.assign(b.samples.begin(), b.samples.begin() + static_cast<std::ptrdiff_t>(take));
    chunk.channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(b.channels, 65535));
  } else {
    std::vector<const std::vector<float>*> planes;
    for (const auto& b : sample.buffers)
      if (!b.samples.empty()) planes.push_back(&b.samples);
    if (planes.empty()) return std::nullopt;
    chunk.channels = 2;
    if (planes.size() == 1) {
      const std::size_t frames = std::min(planes[0]->size(), n);
      chunk.samples.reserve(frames * 2);
      for (std::size_t i = 0; i < frames; ++i) {
        chunk.samples.push_back((*planes[0])[i]);
        chunk.samples.push_back((*planes[0])[i]);
      }
    } else {
      const std::size_t frames = std::min({n, planes[0]->size(), planes[1]->size()});
      chunk.samples.reserve(frames * 2);
      for (std::size_t i = 0; i < frames; ++i) {
        chunk.samples.push_back((*planes[0])[i]);
        chunk.samples.push_back((*planes[1])[i]);
      }
    }
  }
  if (chunk.samples.empty()) return std::nullopt;
  chunk.sampled = sample.sampled;
  return chunk;
}

Result<std::unique_ptr<DisplayStream>> start_display(std::uint32_t display_id, std::uint32_t ordinal,
                                                     std::uint32_t fps, std::uint32_t width, std::uint32_t height,
                                                     fw::Sender<Frame> frames, fw::Sender<AudioChunk> sound,
                                                     bool audio, bool preview) {
  pc::StreamOutput output;
  output.on_screen = [frames, ordinal](std::shared_ptr<const pc::PixelBuffer> buf) {
    if (!buf) return;  // an idle frame
    const auto w = buf->width, h = buf->height;
    (void)frames.send(Frame{std::move(buf), w, h, ordinal});
  };
  output.on_audio = [sound](const pc::AudioSample& sample) {
    if (auto chunk = to_chunk(sample)) (void)sound.send(std::move(*chunk));
  };
  auto stream = pc::create_stream(display_id, ordinal, build_config(fps, width, height, audio, preview),
                                  std::move(output));
  if (!stream) return std::unexpected("addStreamOutput: " + stream.error());
  auto ds = std::make_unique<DisplayStream>(std::move(*stream), ordinal, preview);
  ds->audio.store(audio);
  ds->start();
  return ds;
}

}  // namespace korvale::remote::capture
