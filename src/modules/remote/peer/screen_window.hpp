// Preview windows: a virtual screen has no panel, so the desktop shows it in
// an ordinary window fed by a capture stream of its own (BGRA, 30 fps) and
// drawn by a pump thread. At most one preview per display; opened and
// closed on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "platform/desktop.hpp"

namespace korvale::remote::screen_window {

// Opens the preview of `display_id` (capture size `width` × `height` pixels):
// a window of half that size in points at (120, 120), titled "Korvale Screen".
Result<void> open(const fw::AppHandle& app, std::uint32_t display_id, std::uint32_t width, std::uint32_t height);
// Closes the display's preview; nothing when there is none.
void close(const fw::AppHandle& app, std::uint32_t display_id);
// Closes every preview (the final shutdown).
void close_all(const fw::AppHandle& app);

// What a preview shows, for the desktop and tests.
struct PreviewState {
  std::shared_ptr<platform::NativeWindow> window;
  double aspect_width = 0, aspect_height = 0;  // the locked content aspect ratio
  std::uint64_t frames_drawn = 0;
};
std::optional<PreviewState> preview_of(const fw::AppHandle& app, std::uint32_t display_id);
// Pump threads still running.
std::size_t live_pumps();

}  // namespace korvale::remote::screen_window
