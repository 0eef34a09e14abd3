#include "modules/dictation/state.hpp"

#include <utility>

namespace korvale::dictation::state {

void set_press_start(const fw::AppHandle& app, Instant at) {
  auto& f = flags(app);
  std::lock_guard lock(f.press_mu);
  f.press_start = at;
}

std::optional<Instant> take_press_start(const fw::AppHandle& app) {
  auto& f = flags(app);
  std::lock_guard lock(f.press_mu);
  return std::exchange(f.press_start, std::nullopt);
}

void set_last_transcript(const fw::AppHandle& app, std::string text) {
  auto& f = flags(app);
  std::lock_guard lock(f.last_mu);
  f.last_transcript = std::move(text);
}

std::optional<std::string> last_transcript(const fw::AppHandle& app) {
  auto& f = flags(app);
  std::lock_guard lock(f.last_mu);
  return f.last_transcript;
}

std::shared_ptr<LiveTyping> renew_live(const fw::AppHandle& app) {
  auto& f = flags(app);
  auto fresh = std::make_shared<LiveTyping>();
  std::lock_guard lock(f.live_mu);
  f.live = fresh;
  return fresh;
}

std::shared_ptr<LiveTyping> current_live(const fw::AppHandle& app) {
  auto& f = flags(app);
  std::lock_guard lock(f.live_mu);
  if (!f.live) f.live = std::make_shared<LiveTyping>();
  return f.live;
}

void cancel_running(const fw::AppHandle& app) {
  auto& f = flags(app);
  if (Canceller c = f.canceller.load()) {
    c(app);
    return;
  }
  bool was = false;
  {
    std::lock_guard lock(f.lifecycle);
    was = f.recording.exchange(false);
    f.hands_free_active.store(false);
  }
  if (!was) return;
  app.emit("dictate://record-stop", nullptr);
  app.emit("dictate://cancelled", nullptr);
}

}  // namespace korvale::dictation::state
