// Snips: a still picture of part of this machine's screen taken at the
// phone's request. The picture is captured at full resolution, put on the
// pasteboard as PNG, filed as the next screenshot of the active prompt and,
// when asked, pasted into the focused application (Command+V), followed by a
// prompt text and Return.
//
// Rectangles are in global points (origin at the top left of the main
// display, y down), like display bounds.
//
// `snip` blocks its caller: up to 5 s for the capture, then the paste delay
// and the typing. The filing runs as a task of its own on the application's
// runtime and never fails the snip. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.hpp"
#include "framework/services.hpp"
#include "platform/capture.hpp"
#include "platform/desktop.hpp"

namespace korvale::remote::snip {

// The rectangle of the fraction (x, y, w, h) of a display: x and y clamped
// into [0, 1], w into [0, 1 - x] and h into [0, 1 - y], never thinner than
// 1 point.
platform::Rect rect_on_display(const platform::Rect& bounds, double x, double y, double w, double h);

// The bounds of the frontmost ordinary window (layer 0, wider and taller than
// 1 point) that holds the point; none when no window does or the system
// gives no window list.
std::optional<platform::Rect> window_rect_at(double x, double y);

// What a snip produced: the picture's size in pixels and, when the paste was
// refused for want of a permission, the refusal ("input_no_accessibility",
// "input_no_post_event", "secure_input"); the picture was stored anyway.
struct Outcome {
  std::uint32_t width = 0, height = 0;
  std::optional<std::string> refusal;
};

// The longest paste delay slept (longer settings are cut to it).
inline constexpr std::uint64_t kMaxPasteDelayMs = 10'000;

// Takes the snip. Errors: "screenshot timed out", "screenshot returned no
// image", the capture's own error, "PNG encode failed", "pasteboard write
// refused", and the texts of the synthetic keys. Failures before the
// pasteboard write leave the pasteboard and the prompt untouched.
Result<Outcome> snip(const platform::Rect& rect, const std::optional<std::string>& prompt, bool submit,
                     std::uint64_t paste_delay_ms, bool paste);

// Replaces the pasteboard's contents with one PNG item holding `bytes`
// unchanged. Error: "pasteboard write refused".
Result<void> write_pasteboard(std::string bytes);

// Starts filing the PNG as the next screenshot of the active prompt (making
// a prompt active, or creating one, when none is), when the application is
// running; a failure is logged ("remote: snip not saved to plan: {}").
void save_to_plan(std::string png);

// How a rectangle is captured: the callback is called once, maybe later and
// on any thread.
using CaptureFn = std::function<void(platform::Rect,
                                     std::function<void(Result<std::shared_ptr<const platform::capture::PixelBuffer>>)>)>;

// The screen capture of a snip, one set per app (see framework/services.hpp);
// a snip uses the set of remote hosting's application, the defaults while
// there is none.
struct Services {
  // Captures a rectangle (platform::capture::capture_rect).
  CaptureFn capture;
  // How long `snip` waits for the capture.
  std::chrono::milliseconds capture_timeout{5000};

  static Services defaults();
};

}  // namespace korvale::remote::snip
