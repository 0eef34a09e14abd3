#include "modules/remote/peer/screen_window.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "modules/remote/peer/capture.hpp"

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
  fw::Sender<capture::Frame> frames;  // closed to end the pump
  std::unique_ptr<capture::DisplayStream> stream;
  std::shared_ptr<Layer> layer;
  std::uint32_t display_id = 0;
  double aspect_w = 0, aspect_h = 0;
  std::jthread pump;
};

// Ends a preview: its frames stop, its window leaves the screen, and its
// pump is joined once the frame channel has closed.
void end_preview(Preview& p) {
  p.frames.close();
  if (p.window) p.window->order_out();
  p.stream.reset();
  // The pump ends at the closed channel after at most the frame it draws.
  if (p.pump.joinable()) p.pump.join();
}

// The application's preview windows; those still open when the application
// ends are ended with it.
struct Previews {
  std::mutex mu;
  std::vector<Preview> list;

  Previews() = default;
  Previews(const Previews&) = delete;
  Previews& operator=(const Previews&) = delete;
  ~Previews() {
    for (auto& p : list) end_preview(p);
  }
};

Previews& previews(const fw::AppHandle& app) { return app.state_or_default<Previews>(); }

// Pumps of every application (a diagnostic count).
std::atomic<std::size_t> PUMPS{0};

// Draws every BGRA frame into `layer` until the frame channel closes.
std::jthread start_pump(fw::Receiver<capture::Frame> frames, std::shared_ptr<Layer> layer) {
  ++PUMPS;
  try {
    return std::jthread([frames = std::move(frames), layer = std::move(layer)] {
      while (auto frame = frames.recv()) {
        if (frame->pixel_buffer && frame->pixel_buffer->format == platform::capture::PixelFormat::Bgra) {
          std::lock_guard lock(layer->mu);
          layer->contents = std::move(frame->pixel_buffer);
          ++layer->drawn;
        }
      }
      --PUMPS;
    });
  } catch (const std::system_error&) {
    --PUMPS;
    return {};
  }
}

}  // namespace

Result<void> open(const fw::AppHandle& app, std::uint32_t display_id, std::uint32_t width, std::uint32_t height) {
  if (!app.on_main_thread()) return std::unexpected(std::string("preview window must open on the main thread"));
  auto& open_previews = previews(app);
  {
    std::lock_guard lock(open_previews.mu);
    for (const auto& p : open_previews.list)
      if (p.display_id == display_id) return {};
  }
  auto displays = capture::shareable_displays();
  if (!displays) return std::unexpected(displays.error());
  if (std::none_of(displays->begin(), displays->end(), [&](const auto& d) { return d.display_id == display_id; }))
    return std::unexpected(std::string("that screen is not capturable"));
  auto [ftx, frx] = fw::channel<capture::Frame>();
  std::optional<std::pair<fw::Sender<capture::AudioChunk>, fw::Receiver<capture::AudioChunk>>> sound(
      fw::channel<capture::AudioChunk>());
  auto stream = capture::start_display(display_id, 0, 30, width, height, ftx, sound->first, false, true);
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
  auto pump = start_pump(std::move(frx), layer);
  std::lock_guard lock(open_previews.mu);
  open_previews.list.push_back(Preview{std::move(window), std::move(ftx), std::move(*stream), layer, display_id, width / 2.0,
                             height / 2.0, std::move(pump)});
  return {};
}

void close(const fw::AppHandle& app, std::uint32_t display_id) {
  auto& open_previews = previews(app);
  std::optional<Preview> gone;
  {
    std::lock_guard lock(open_previews.mu);
    auto& list = open_previews.list;
    auto it = std::find_if(list.begin(), list.end(), [&](const Preview& p) { return p.display_id == display_id; });
    if (it == list.end()) return;
    gone = std::move(*it);
    list.erase(it);
  }
  end_preview(*gone);
}

void close_all(const fw::AppHandle& app) {
  std::vector<std::uint32_t> ids;
  {
    auto& open_previews = previews(app);
    std::lock_guard lock(open_previews.mu);
    for (const auto& p : open_previews.list) ids.push_back(p.display_id);
  }
  for (auto id : ids) close(app, id);
}

std::optional<PreviewState> preview_of(const fw::AppHandle& app, std::uint32_t display_id) {
  auto& open_previews = previews(app);
  std::lock_guard lock(open_previews.mu);
  for (const auto& p : open_previews.list)
    if (p.display_id == display_id) return PreviewState{p.window, p.aspect_w, p.aspect_h, p.layer->drawn.load()};
  return std::nullopt;
}

std::size_t live_pumps() { return PUMPS.load(); }

}  // namespace korvale::remote::screen_window
