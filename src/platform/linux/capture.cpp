#include "platform/capture.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

namespace korvale::platform::capture {

namespace {

struct Injected {
  std::mutex mu;
  std::optional<std::string> shareable_error;
  bool shareable_stall = false;
  std::optional<std::string> creation_error;
  bool update_stall = false;
};
Injected& injected() {
  static Injected i;
  return i;
}
std::atomic<std::size_t> LIVE{0};

// How far the sound schedule may fall behind before it starts afresh.
constexpr auto kAudioCatchUp = std::chrono::seconds(1);

// Paints the frame: a shade per ordinal, then the frame counter as 16 blocks
// along the top (bright = 1), then the ordinal as that many blocks below.
void paint(PixelBuffer& buf, std::uint32_t ordinal, std::uint64_t counter) {
  const std::uint32_t w = buf.width, h = buf.height;
  const std::uint32_t block = std::max<std::uint32_t>(1, w / 20);
  auto fill_y = [&](std::vector<std::uint8_t>& plane, std::size_t stride, std::size_t bpp, std::uint32_t x0,
                    std::uint32_t y0, std::uint32_t bw, std::uint32_t bh, std::uint8_t v) {
    for (std::uint32_t y = y0; y < std::min(h, y0 + bh); ++y)
      for (std::uint32_t x = x0; x < std::min(w, x0 + bw); ++x)
        for (std::size_t c = 0; c < (bpp == 4 ? 3u : 1u); ++c) plane[y * stride + x * bpp + c] = v;
  };
  const std::uint8_t base = static_cast<std::uint8_t>(32 + (ordinal % 8) * 24);
  if (buf.format == PixelFormat::Nv12FullRange) {
    buf.planes.assign(2, {});
    buf.planes[0].assign(static_cast<std::size_t>(w) * h, base);
    buf.planes[1].assign(static_cast<std::size_t>(w) * ((h + 1) / 2), 128);
    for (int bit = 0; bit < 16; ++bit)
      fill_y(buf.planes[0], w, 1, bit * block, 0, block - (block > 1), block, (counter >> bit) & 1 ? 235 : 16);
    for (std::uint32_t i = 0; i <= ordinal && i < 8; ++i)
      fill_y(buf.planes[0], w, 1, i * block * 2, block * 2, block, block, 255);
  } else {
    buf.planes.assign(1, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, base));
    for (std::size_t i = 3; i < buf.planes[0].size(); i += 4) buf.planes[0][i] = 255;
    for (int bit = 0; bit < 16; ++bit)
      fill_y(buf.planes[0], static_cast<std::size_t>(w) * 4, 4, bit * block, 0, block - (block > 1), block,
             (counter >> bit) & 1 ? 235 : 16);
  }
}

class HeadlessStream final : public Stream {
 public:
  HeadlessStream(std::uint32_t ordinal, StreamConfig config, StreamOutput output)
      : ordinal_(ordinal), config_(config), output_(std::move(output)) {
    ++LIVE;
    thread_ = std::jthread([this] { run(); });
  }
  ~HeadlessStream() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    // The outputs only hand frames on (they never own the stream), so this
    // never runs on the stream's own thread.
    if (thread_.joinable()) thread_.join();
    --LIVE;
  }

  void start() override {
    std::lock_guard lock(mu_);
    running_ = true;
    cv_.notify_all();
  }
  void stop() override {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  Result<void> update_configuration(const StreamConfig& config, std::chrono::milliseconds timeout) override {
    bool stall;
    {
      std::lock_guard lock(injected().mu);
      stall = injected().update_stall;
    }
    if (stall) {
      std::this_thread::sleep_for(timeout);
      return std::unexpected(std::string("timed out"));
    }
    std::lock_guard lock(mu_);
    config_ = config;
    cv_.notify_all();
    return {};
  }
  StreamConfig configuration() const override {
    std::lock_guard lock(mu_);
    return config_;
  }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    auto next_frame = Clock::now();
    auto next_audio = Clock::now();
    bool audio_on = false;
    std::uint64_t counter = 0;
    double phase_l = 0, phase_r = 0;
    auto outstanding = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::unique_lock lock(mu_);
    while (!quit_) {
      const auto now = Clock::now();
      const StreamConfig cfg = config_;
      const bool running = running_;
      if (running && now >= next_frame) {
        next_frame = now + std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(cfg.fps, 1));
        if (outstanding->load() < std::max<std::uint32_t>(cfg.queue_depth, 1) && cfg.width && cfg.height) {
          auto* raw = new PixelBuffer{cfg.width, cfg.height, cfg.format, {}};
          lock.unlock();
          paint(*raw, ordinal_hint(), counter++);
          ++*outstanding;
          std::shared_ptr<const PixelBuffer> frame(raw, [outstanding](const PixelBuffer* p) {
            --*outstanding;
            delete p;
          });
          if (output_.on_screen) output_.on_screen(std::move(frame));
          lock.lock();
          continue;
        }
      }
      if (!running || !cfg.captures_audio) audio_on = false;
      if (running && cfg.captures_audio && !audio_on) {
        // Sound starts (again) from now: nothing is owed for the pause.
        audio_on = true;
        next_audio = now;
      }
      if (running && cfg.captures_audio && now >= next_audio) {
        // A fixed schedule: each chunk is due 10 ms after the previous one
        // was due, not 10 ms after it went out, so a late wake-up is made up
        // by the next chunks and the stream keeps real time. A stall far
        // beyond what a listener could still use starts the schedule afresh.
        // The chunk holds the 10 ms that end when it is due: its sampling
        // instant is 10 ms before that.
        auto due = next_audio;
        next_audio += std::chrono::milliseconds(10);
        if (now - next_audio > kAudioCatchUp) {
          due = now;
          next_audio = now + std::chrono::milliseconds(10);
        }
        AudioSample sample;
        sample.sampled = due - std::chrono::milliseconds(10);
        sample.frames = cfg.sample_rate / 100;
        AudioBuffer buf;
        buf.channels = 2;
        buf.samples.resize(sample.frames * 2);
        const double step_l = 2 * std::numbers::pi * 440.0 / cfg.sample_rate;
        const double step_r = 2 * std::numbers::pi * 660.0 / cfg.sample_rate;
        for (std::size_t i = 0; i < sample.frames; ++i) {
          buf.samples[2 * i] = static_cast<float>(0.5 * std::sin(phase_l));
          buf.samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase_r));
          phase_l = std::fmod(phase_l + step_l, 2 * std::numbers::pi);
          phase_r = std::fmod(phase_r + step_r, 2 * std::numbers::pi);
        }
        sample.buffers.push_back(std::move(buf));
        lock.unlock();
        if (output_.on_audio) output_.on_audio(sample);
        lock.lock();
        continue;
      }
      if (!running) {
        cv_.wait(lock);  // a start, a new configuration or the end
        continue;
      }
      cv_.wait_until(lock, std::min(next_frame, cfg.captures_audio ? next_audio : next_frame));
    }
    lock.unlock();
    output_ = {};  // the receivers waiting on this stream's senders end now
  }

  std::uint32_t ordinal_hint() const { return ordinal_; }

  std::uint32_t ordinal_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  StreamConfig config_;
  StreamOutput output_;
  bool running_ = false;
  bool quit_ = false;
  std::jthread thread_;
};

}  // namespace

Result<std::vector<ShareableDisplay>> shareable_displays(std::chrono::milliseconds timeout) {
  bool stall;
  {
    std::lock_guard lock(injected().mu);
    if (injected().shareable_error) return std::unexpected(*injected().shareable_error);
    stall = injected().shareable_stall;
  }
  if (stall) {
    std::this_thread::sleep_for(timeout);
    return std::unexpected(std::string("timed out"));
  }
  std::vector<ShareableDisplay> out;
  for (const auto& s : desktop().screens())
    out.push_back({s.id, static_cast<std::uint32_t>(std::max(0.0, s.frame.width)),
                   static_cast<std::uint32_t>(std::max(0.0, s.frame.height))});
  return out;
}

Result<std::unique_ptr<Stream>> create_stream(std::uint32_t display_id, std::uint32_t ordinal,
                                              const StreamConfig& config, StreamOutput output) {
  {
    std::lock_guard lock(injected().mu);
    if (injected().creation_error) return std::unexpected(*injected().creation_error);
  }
  bool known = false;
  for (const auto& s : desktop().screens()) known = known || s.id == display_id;
  if (!known) return std::unexpected(std::string("the display is not available"));
  return std::unique_ptr<Stream>(new HeadlessStream(ordinal, config, std::move(output)));
}

void capture_rect(Rect rect, std::function<void(Result<std::shared_ptr<const PixelBuffer>>)> done) {
  // The stand-in paints at once, on the calling thread, before it returns.
  auto screens = desktop().screens();
  {
    if (!(rect.width > 0) || !(rect.height > 0) || !std::isfinite(rect.width) || !std::isfinite(rect.height)) {
      done(std::unexpected(std::string("empty capture rectangle")));
      return;
    }
    const double scale = scale_for_rect(screens, rect);
    auto buf = std::make_shared<PixelBuffer>();
    buf->width = static_cast<std::uint32_t>(std::min(16384.0, std::round(rect.width * scale)));
    buf->height = static_cast<std::uint32_t>(std::min(16384.0, std::round(rect.height * scale)));
    buf->format = PixelFormat::Bgra;
    buf->planes.assign(1, std::vector<std::uint8_t>(static_cast<std::size_t>(buf->width) * buf->height * 4, 0));
    // Each pixel takes the shade of the screen under it (black off-screen).
    for (std::uint32_t y = 0; y < buf->height; ++y) {
      for (std::uint32_t x = 0; x < buf->width; ++x) {
        Point p{rect.x + (x + 0.5) / scale, rect.y + (y + 0.5) / scale};
        std::uint8_t shade = 0;
        for (std::size_t i = 0; i < screens.size(); ++i)
          if (screens[i].frame.contains(p)) {
            shade = static_cast<std::uint8_t>(64 + (i % 4) * 48);
            break;
          }
        auto* px = &buf->planes[0][(static_cast<std::size_t>(y) * buf->width + x) * 4];
        px[0] = px[1] = px[2] = shade;
        px[3] = 255;
      }
    }
    done(std::shared_ptr<const PixelBuffer>(std::move(buf)));
  }
}

namespace testing {
void reset() {
  std::lock_guard lock(injected().mu);
  injected().shareable_error.reset();
  injected().shareable_stall = false;
  injected().creation_error.reset();
  injected().update_stall = false;
}
void fail_shareable(std::optional<std::string> text) {
  std::lock_guard lock(injected().mu);
  injected().shareable_error = std::move(text);
}
void stall_shareable(bool stall) {
  std::lock_guard lock(injected().mu);
  injected().shareable_stall = stall;
}
void fail_stream_creation(std::optional<std::string> text) {
  std::lock_guard lock(injected().mu);
  injected().creation_error = std::move(text);
}
void stall_updates(bool stall) {
  std::lock_guard lock(injected().mu);
  injected().update_stall = stall;
}
std::size_t live_streams() { return LIVE.load(); }
}  // namespace testing

}  // namespace korvale::platform::capture
