#include "modules/remote/screen_window.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "modules/remote/capture.hpp"

namespace korvale::remote::screen_window {

namespace {

// The layer a pump draws into: the newest frame and the count drawn.
struct Layer {
  std::mutex mu;
  std::shared_ptr<const platform::capture::PixelBuffer> contents;
  std::atomic<std::uint64_t> drawn{0};
};

struct Preview {
  std::shared_ptr<platform::NativeWindow> window;
  std::shared_ptr<std::atomic<bool>> stop;
  std::unique_ptr<capture::DisplayStream> stream;
  std::shared_ptr<Layer> layer;
  std::uint32_t display_id = 0;
  double aspect_w = 0, aspect_h = 0;
};

std::mutex PREVIEWS_LOCK;
std::vector<Preview> PREVIEWS;
std::atomic<std::size_t> PUMPS{0};

void spawn_pump(fw::Receiver<capture::Frame> frames, std::shared_ptr<Layer> layer,
                std::shared_ptr<std::atomic<bool>> stop) {
  ++PUMPS;
  try {
    std::thread([frames = std::move(frames), layer = std::move(layer), stop = std::move(stop)] {
      while (!stop->load()) {
        auto frame = frames.recv();
        if (!frame) break;
        if (frame->pixel_buffer && frame->pixel_buffer->format == platform::capture::PixelFormat::Bgra) {
          std::lock_guard lock(layer->mu);
          layer->contents = std::move(frame->pixel_buffer);
          ++layer->drawn;
        }
      }
      --PUMPS;
    }).detach();
  } catch (const std::system_error&) {
    --PUMPS;
  }
}

}  // namespace

Result<void> open(const fw::AppHandle& app, std::uint32_t display_id, std::uint32_t width, std::uint32_t height) {
  if (!app.on_main_thread()) return std::unexpected(std::string("preview window must open on the main thread"));
  {
    std::lock_guard lock(PREVIEWS_LOCK);
    for (const auto& p : PREVIEWS)
      if (p.display_id == display_id) return {};
  }
  auto displays = capture::shareable_displays();
  if (!displays) return std::unexpected(displays.error());
  if (std::none_of(displays->begin(), displays->end(), [&](const auto& d) { return d.display_id == display_id; }))
    return std::unexpected(std::string("that screen is not capturable"));
  auto [ftx, frx] = fw::channel<capture::Frame>();
  std::optional<std::pair<fw::Sender<capture::AudioChunk>, fw::Receiver<capture::AudioChunk>>> sound(
      fw::channel<capture::AudioChunk>());
  auto stream = capture::start_display(display_id, 0, 30, width, height, std::move(ftx), sound->first, false, true);
  sound.reset();  // no sound is captured for a preview
  if (!stream) return std::unexpected(stream.error());

  platform::NativeWindowInit init;
  init.label = "remote-preview-" + std::to_string(display_id);
  init.title = "Korvale Screen";
  init.frame = platform::Rect{120, 120, width / 2.0, height / 2.0};
  init.style_mask = platform::STYLE_TITLED | platform::STYLE_CLOSABLE | platform::STYLE_MINIATURIZABLE |
                    platform::STYLE_RESIZABLE;
  init.has_titlebar_buttons = true;
  auto window = platform::desktop().create_window(init);
  if (!window) return std::unexpected(std::string("the preview window has no layer"));
  window->make_key_and_order_front();

  auto layer = std::make_shared<Layer>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  spawn_pump(std::move(frx), layer, stop);
  std::lock_guard lock(PREVIEWS_LOCK);
  PREVIEWS.push_back(Preview{std::move(window), stop, std::move(*stream), layer, display_id, width / 2.0, height / 2.0});
  return {};
}

void close(const fw::AppHandle&, std::uint32_t display_id) {
  std::optional<Preview> gone;
  {
    std::lock_guard lock(PREVIEWS_LOCK);
    auto it = std::find_if(PREVIEWS.begin(), PREVIEWS.end(), [&](const Preview& p) { return p.display_id == display_id; });
    if (it == PREVIEWS.end()) return;
    gone = std::move(*it);
    PREVIEWS.erase(it);
  }
  gone->stop->store(true);
  gone->window->order_out();
  // Releasing the stream drops its frame sender, which ends the pump.
}

void close_all(const fw::AppHandle& app) {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(PREVIEWS_LOCK);
    for (const auto& p : PREVIEWS) ids.push_back(p.display_id);
  }
  for (auto id : ids) close(app, id);
}

std::optional<PreviewState> preview_of(std::uint32_t display_id) {
  std::lock_guard lock(PREVIEWS_LOCK);
  for (const auto& p : PREVIEWS)
    if (p.display_id == display_id) return PreviewState{p.window, p.aspect_w, p.aspect_h, p.layer->drawn.load()};
  return std::nullopt;
}

std::size_t live_pumps() { return PUMPS.load(); }

}  // namespace korvale::remote::screen_window
