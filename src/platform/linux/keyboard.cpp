// Linux synthetic keyboard: the headless desktop records every posted event.
#include <mutex>
#include <vector>

#include "platform/keyboard.hpp"
#include "platform/keyboard_testing.hpp"
#include "util/utf.hpp"

namespace korvale::platform::keyboard {

namespace {

struct Recorder {
  std::mutex mu;
  std::vector<KeyEvent> posted;
  size_t failing_sources = 0;
  std::optional<size_t> fail_event_at;
  size_t created = 0;
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

class RecordingSource final : public Source {
 public:
  std::optional<KeyEvent> new_key_event(uint16_t code, bool down) override {
    auto& r = recorder();
    std::lock_guard lock(r.mu);
    size_t index = r.created++;
    if (r.fail_event_at && *r.fail_event_at == index) {
      r.fail_event_at.reset();
      return std::nullopt;
    }
    KeyEvent ev;
    ev.code = code;
    ev.down = down;
    return ev;
  }
  void post(const KeyEvent& event) override {
    auto& r = recorder();
    KeyEvent copy = event;
    if (copy.text.size() > kMaxTextUnits) copy.text.resize(kMaxTextUnits);
    std::lock_guard lock(r.mu);
    r.posted.push_back(std::move(copy));
  }
};

}  // namespace

std::unique_ptr<Source> new_source() {
  auto& r = recorder();
  {
    std::lock_guard lock(r.mu);
    if (r.failing_sources > 0) {
      --r.failing_sources;
      return nullptr;
    }
  }
  return std::make_unique<RecordingSource>();
}

}  // namespace korvale::platform::keyboard

namespace korvale::platform::testing::keyboard {

using platform::keyboard::recorder;

void reset() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.posted.clear();
  r.failing_sources = 0;
  r.fail_event_at.reset();
  r.created = 0;
}

std::vector<platform::keyboard::KeyEvent> posted() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  return r.posted;
}

void clear_posted() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.posted.clear();
}

void fail_sources(size_t count) {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.failing_sources = count;
}

void fail_event_at(std::optional<size_t> index) {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.fail_event_at = index;
}

size_t events_created() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  return r.created;
}

Json posted_json() {
  Json out = Json::array();
  for (const auto& e : posted())
    out.push_back({{"code", e.code},
                   {"down", e.down},
                   {"flags", e.flags},
                   {"text", util::utf16_to_utf8(e.text)},
                   {"own", e.user_data == platform::keyboard::kOwnEventMarker}});
  return out;
}

}  // namespace korvale::platform::testing::keyboard
