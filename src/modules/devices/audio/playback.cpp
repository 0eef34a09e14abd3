#include "modules/devices/audio/playback.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/transport.hpp"
#include "modules/devices/audio/dsp.hpp"
#include "platform/audio_output.hpp"
#include "platform/audio_output_testing.hpp"
#include "util/log.hpp"

namespace korvale::audio::playback {

namespace ao = platform::audio_output;

namespace {

constexpr std::string_view kArea = "tts";

struct StreamArgs {
  std::shared_ptr<ao::Device> device;
  ao::OutputConfig config;
  uint64_t generation = 0;
  std::shared_ptr<std::atomic<uint64_t>> current;
  std::shared_ptr<SharedBuf> buf;
  std::shared_ptr<std::atomic<bool>> playing;
};

// Moves the generation on and wakes the stream thread that waits on it.
uint64_t advance(PlaybackState& state) {
  const uint64_t gen = state.generation->fetch_add(1) + 1;
  { std::lock_guard lock(state.buf->mu); }
  state.buf->changed.notify_all();
  return gen;
}

// The data callback for the device's format, or none for a format we do not write.
std::optional<ao::DataCallback> data_callback(const StreamArgs& a, std::shared_ptr<std::atomic<bool>> drained) {
  const size_t channels = std::max<size_t>(a.config.channels, 1);
  auto buf = a.buf;
  switch (a.config.format) {
    case ao::SampleFormat::F32:
      return [buf, drained, channels](void* out, size_t frames) {
        fill_output(std::span(static_cast<float*>(out), frames * channels), channels, *buf, *drained);
      };
    case ao::SampleFormat::I16:
      return [buf, drained, channels](void* out, size_t frames) {
        std::vector<float> tmp(frames * channels);
        fill_output(tmp, channels, *buf, *drained);
        auto* o = static_cast<int16_t*>(out);
        for (size_t i = 0; i < tmp.size(); ++i) o[i] = to_i16(tmp[i]);
      };
    case ao::SampleFormat::U16:
      return [buf, drained, channels](void* out, size_t frames) {
        std::vector<float> tmp(frames * channels);
        fill_output(tmp, channels, *buf, *drained);
        auto* o = static_cast<uint16_t*>(out);
        for (size_t i = 0; i < tmp.size(); ++i) o[i] = to_u16(tmp[i]);
      };
    default:
      return std::nullopt;
  }
}

// Owns the device stream until the buffer drains, a newer stream begins or
// stop is requested.
void run_stream(const StreamArgs& a, const std::stop_token& stop) {
  auto drained = std::make_shared<std::atomic<bool>>(false);
  std::string error;
  if (auto cb = data_callback(a, drained); !cb) {
    error = "unsupported output format: " + std::string(platform::audio_input::format_name(a.config.format));
  } else {
    auto stream = a.device->build_output_stream(a.config, std::move(*cb), [](const std::string& e) {
      util::logf(kArea, "output stream: {}", e);
    });
    if (!stream) {
      error = "build_output_stream: " + stream.error();
    } else {
      if (auto p = (*stream)->play(); !p) {
        error = "stream.play: " + p.error();
      } else {
        std::unique_lock lock(a.buf->mu);  // released before the close (the callback takes it)
        a.buf->changed.wait(lock, stop, [&] {
          return drained->load(std::memory_order_acquire) || a.current->load() != a.generation;
        });
        lock.unlock();
      }
      (*stream)->close();
    }
  }
  if (!error.empty()) util::logf(kArea, "playback: {}", error);
  if (a.current->load() == a.generation) a.playing->store(false, std::memory_order_release);
}

constexpr std::string_view kShutText = "playback has shut down";

bool is_shut(PlaybackState::StreamThread& owner) {
  std::lock_guard lock(owner.mu);
  return owner.shut;
}

float clamp_unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

}  // namespace

int16_t to_i16(float v) { return static_cast<int16_t>(clamp_unit(v) * 32767.0f); }

uint16_t to_u16(float v) { return static_cast<uint16_t>((clamp_unit(v) + 1.0f) * 0.5f * 65535.0f); }

uint64_t playback_begin(PlaybackState& state, uint32_t source_rate) {
  const uint64_t gen = advance(state);
  auto device = ao::default_host()->default_output_device();
  if (!device) {
    util::log_line(kArea, "no output device available");
    return gen;
  }
  auto config = device->default_output_config();
  if (!config) {
    util::logf(kArea, "default_output_config: {}", config.error());
    return gen;
  }
  {
    std::lock_guard lock(state.buf->mu);
    auto& b = state.buf->buf;
    b.samples.clear();
    b.pos = 0;
    b.rate = config->sample_rate != 0 ? config->sample_rate : source_rate;
    b.finished = false;
    b.paused = false;
  }
  state.playing->store(true, std::memory_order_release);
  StreamArgs args{device, *config, gen, state.generation, state.buf, state.playing};
  auto& owner = *state.stream_thread;
  Result<void> started;
  if (is_shut(owner)) {
    started = fail(std::string(kShutText));
  } else if (state.start_thread) {
    started = state.start_thread([args] { run_stream(args, {}); });
  } else {
    try {
      std::jthread next([args](std::stop_token stop) { run_stream(args, stop); });
      std::jthread previous;
      {
        std::lock_guard lock(owner.mu);
        if (owner.shut) {
          // Shut down meanwhile: the new thread is stopped and joined below.
          previous = std::move(next);
          started = fail(std::string(kShutText));
        } else {
          previous = std::exchange(owner.thread, std::move(next));
        }
      }
      // `previous` (its generation is past, or its stop is requested as it
      // goes) is joined here, outside the lock.
    } catch (const std::system_error& e) {
      started = fail(e.what());
    }
  }
  if (!started) {
    // No thread owns the stream: report it, and leave nothing looking busy.
    util::logf(kArea, "playback: thread: {}", started.error());
    if (state.generation->load() == gen) state.playing->store(false, std::memory_order_release);
  }
  return gen;
}

namespace {

// Appends to the buffer when `stream` is none or still the newest stream.
// The generation is compared under the buffer's lock: a newer stream's reset
// of the buffer comes after its advance, so samples of an older stream
// either land before that reset (and are dropped by it) or not at all.
bool push_if(PlaybackState& state, std::optional<uint64_t> stream, std::vector<float> samples,
             uint32_t source_rate) {
  uint32_t rate;
  {
    std::lock_guard lock(state.buf->mu);
    if (stream && state.generation->load() != *stream) return false;
    rate = state.buf->buf.rate;
  }
  // Resampled outside the lock: the output callback never waits for it.
  if (rate != 0 && rate != source_rate) samples = dsp::resample_linear(samples, source_rate, rate);
  std::lock_guard lock(state.buf->mu);
  if (stream && state.generation->load() != *stream) return false;
  auto& b = state.buf->buf.samples;
  b.insert(b.end(), samples.begin(), samples.end());
  return true;
}

bool finish_if(PlaybackState& state, std::optional<uint64_t> stream) {
  std::lock_guard lock(state.buf->mu);
  if (stream && state.generation->load() != *stream) return false;
  state.buf->buf.finished = true;
  return true;
}

}  // namespace

void playback_push(PlaybackState& state, std::vector<float> samples, uint32_t source_rate) {
  (void)push_if(state, std::nullopt, std::move(samples), source_rate);
}

void playback_finish(PlaybackState& state) { (void)finish_if(state, std::nullopt); }

bool playback_push_to(PlaybackState& state, uint64_t stream, std::vector<float> samples, uint32_t source_rate) {
  return push_if(state, stream, std::move(samples), source_rate);
}

bool playback_finish_to(PlaybackState& state, uint64_t stream) { return finish_if(state, stream); }

void play(PlaybackState& state, std::vector<float> samples, uint32_t source_rate) {
  const uint64_t stream = playback_begin(state, source_rate);
  playback_push_to(state, stream, std::move(samples), source_rate);
  playback_finish_to(state, stream);
}

void set_paused(PlaybackState& state, bool paused) {
  std::lock_guard lock(state.buf->mu);
  state.buf->buf.paused = paused;
}

void stop(PlaybackState& state) { (void)advance(state); }

void shut_down(PlaybackState& state) {
  std::jthread last;
  {
    std::lock_guard lock(state.stream_thread->mu);
    state.stream_thread->shut = true;
    last = std::move(state.stream_thread->thread);
  }
  // Stop requested and joined here, outside the lock (the jthread's destructor).
}

void end_with_run(const fw::AppHandle& app) {
  auto st = app.state<PlaybackState>();
  if (!st) return;
  // The copy holds the state's buffers and thread, never the app.
  app.on_run_end([playback = st->get()]() mutable { shut_down(playback); });
}

uint64_t elapsed_ms(PlaybackState& state) {
  std::lock_guard lock(state.buf->mu);
  const auto& b = state.buf->buf;
  if (b.rate == 0) return 0;
  return static_cast<uint64_t>(b.pos) * 1000 / b.rate;
}

std::vector<float> wave_window(PlaybackState& state, size_t bins) {
  std::lock_guard lock(state.buf->mu);
  if (bins == 0) return {};
  const auto& b = state.buf->buf;
  const size_t step = std::max<size_t>(std::max<size_t>(b.rate / 16, bins) / bins, 1);
  std::vector<float> out(bins, 0.0f);
  const size_t n = b.samples.size();
  for (size_t j = 0; j < bins; ++j) {
    const size_t from = b.pos + j * step;
    if (from >= n) break;
    const size_t to = std::min(from + step, n);
    float peak = 0.0f;
    for (size_t i = from; i < to; ++i) {
      const float v = std::fabs(b.samples[i]);
      if (!std::isnan(v) && v > peak) peak = v;
    }
    out[j] = peak;
  }
  return out;
}

void fill_output(std::span<float> out, size_t channels, SharedBuf& shared, std::atomic<bool>& drained) {
  std::lock_guard lock(shared.mu);
  auto& b = shared.buf;
  if (b.paused) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const size_t ch = std::max<size_t>(channels, 1);
  for (size_t at = 0; at < out.size(); at += ch) {
    float v = 0.0f;
    if (b.pos < b.samples.size()) v = b.samples[b.pos++];
    const size_t end = std::min(at + ch, out.size());
    for (size_t i = at; i < end; ++i) out[i] = v;
  }
  if (b.finished && b.pos >= b.samples.size() && !drained.load(std::memory_order_relaxed)) {
    drained.store(true, std::memory_order_release);
    shared.changed.notify_all();  // under `mu`: the waiter cannot miss it
  }
}

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "speaker", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    return platform::testing::speaker::input(args);
  });
}

}  // namespace korvale::audio::playback
