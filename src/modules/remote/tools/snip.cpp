#include "modules/remote/tools/snip.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "media/image/image.hpp"
#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/input/input.hpp"
#include "modules/library/screenshot/import.hpp"
#include "platform/keyboard.hpp"
#include "platform/pasteboard.hpp"
#include "platform/permissions.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvale::remote::snip {

namespace pp = platform::permissions;
using platform::Rect;
using PixelResult = Result<std::shared_ptr<const platform::capture::PixelBuffer>>;

namespace {

constexpr std::uint16_t kKeyV = 9;
constexpr std::uint16_t kKeyReturn = 36;
constexpr auto kSubmitPause = std::chrono::milliseconds(40);
constexpr auto kCaptureTimeout = std::chrono::seconds(5);


// The capture's one report, shared with its completion (which may come after
// the wait gave up; the state then lives on until the completion is done).
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<PixelResult> result;
};

PixelResult capture_now(const Rect& rect) {
  const auto services = host_app::services_or_defaults<Services>();
  const CaptureFn& capture = services.capture;
  const std::chrono::milliseconds timeout = services.capture_timeout;
  auto slot = std::make_shared<Slot>();
  capture(rect, [slot](PixelResult r) {
    std::lock_guard lock(slot->mu);
    if (slot->result) return;  // reported once only
    slot->result = std::move(r);
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, timeout, [&] { return slot->result.has_value(); }))
    return std::unexpected(std::string("screenshot timed out"));
  return std::move(*slot->result);
}

// BGRA pixels as PNG bytes; none when the buffer is not a whole BGRA picture.
std::optional<std::string> encode_png(const platform::capture::PixelBuffer& buf) {
  if (buf.format != platform::capture::PixelFormat::Bgra || buf.planes.empty()) return std::nullopt;
  const std::size_t pixels = static_cast<std::size_t>(buf.width) * buf.height;
  if (pixels == 0 || buf.planes[0].size() < pixels * 4) return std::nullopt;
  platform::Image img;
  img.width = buf.width;
  img.height = buf.height;
  img.rgba.resize(pixels * 4);
  const auto& src = buf.planes[0];
  for (std::size_t i = 0; i < pixels; ++i) {
    img.rgba[i * 4 + 0] = src[i * 4 + 2];
    img.rgba[i * 4 + 1] = src[i * 4 + 1];
    img.rgba[i * 4 + 2] = src[i * 4 + 0];
    img.rgba[i * 4 + 3] = src[i * 4 + 3];
  }
  auto png = image::encode_png(img);
  if (!png) return std::nullopt;
  return std::move(*png);
}

Result<void> key_pair(std::uint16_t code, std::uint64_t flags) {
  if (auto r = keystroke::key_event(code, true, flags); !r) return r;
  return keystroke::key_event(code, false, flags);
}

}  // namespace

Rect rect_on_display(const Rect& bounds, double x, double y, double w, double h) {
  x = std::clamp(x, 0.0, 1.0);
  y = std::clamp(y, 0.0, 1.0);
  w = std::clamp(w, 0.0, 1.0 - x);
  h = std::clamp(h, 0.0, 1.0 - y);
  return Rect{bounds.x + x * bounds.width, bounds.y + y * bounds.height, std::max(w * bounds.width, 1.0),
              std::max(h * bounds.height, 1.0)};
}

std::optional<Rect> window_rect_at(double x, double y) {
  auto windows = platform::desktop().window_list();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows) {
    const Rect& b = w.bounds;
    if (w.layer != 0) continue;
    if (x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height && b.width > 1 && b.height > 1) return b;
  }
  return std::nullopt;
}

Result<void> write_pasteboard(std::string bytes) {
  std::vector<platform::PasteboardItem> items;
  items.push_back({platform::PasteboardItem::Kind::Png, std::move(bytes)});
  if (!platform::pasteboard().write_objects(std::move(items))) return fail("pasteboard write refused");
  return {};
}

void save_to_plan(std::string png) {
  auto app = host_app::current();
  if (!app) return;
  fw::WeakAppHandle weak(*app);
  app->runtime().spawn_blocking_detached([weak, png = std::move(png)] {
    auto app = weak.upgrade();
    if (!app) return;
    screenshot::import::ImportedImage item{util::base64_encode(png), std::string("image/png")};
    auto r = screenshot::import::screenshot_import_bytes(*app, {std::move(item)}, std::nullopt);
    if (!r) util::log_raw(fmt::format("remote: snip not saved to plan: {}", r.error()));
  });
}

Result<Outcome> snip(const Rect& rect, const std::optional<std::string>& prompt, bool submit,
                     std::uint64_t paste_delay_ms, bool paste) {
  auto captured = capture_now(rect);
  if (!captured) return std::unexpected(std::move(captured.error()));
  if (!*captured) return fail("screenshot returned no image");
  const auto& buf = **captured;
  Outcome out{buf.width, buf.height, std::nullopt};

  auto png = encode_png(buf);
  if (!png) return fail("PNG encode failed");
  if (auto r = write_pasteboard(*png); !r) return std::unexpected(std::move(r.error()));
  save_to_plan(std::move(*png));
  if (!paste) return out;

  if (!pp::accessibility_trusted()) out.refusal = "input_no_accessibility";
  else if (!pp::post_event_preflight()) out.refusal = "input_no_post_event";
  else if (pp::secure_input_enabled()) out.refusal = "secure_input";
  if (out.refusal) return out;

  if (auto r = key_pair(kKeyV, platform::keyboard::kFlagCommand); !r) return std::unexpected(std::move(r.error()));
  if (prompt && !util::trim_space(*prompt).empty()) {
    const std::uint64_t delay = std::clamp<std::uint64_t>(paste_delay_ms, 1, kMaxPasteDelayMs);
    input::sleep_for(std::chrono::milliseconds(delay));
    if (auto r = keystroke::type_text(*prompt); !r) return std::unexpected(std::move(r.error()));
    if (submit) {
      input::sleep_for(kSubmitPause);
      if (auto r = key_pair(kKeyReturn, 0); !r) return std::unexpected(std::move(r.error()));
    }
  }
  return out;
}

Services Services::defaults() {
  Services s;
  s.capture = &platform::capture::capture_rect;
  s.capture_timeout = kCaptureTimeout;
  return s;
}

}  // namespace korvale::remote::snip
