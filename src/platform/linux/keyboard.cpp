// Linux synthetic input: the headless desktop records every posted event;
// mouse events and warps move the desktop's pointer.
#include <mutex>
#include <vector>

#include "platform/keyboard.hpp"
#include "platform/keyboard_testing.hpp"
#include "util/utf.hpp"

namespace korvale::platform::keyboard {

namespace {

using testing::keyboard::Posted;

struct Recorder {
  std::mutex mu;
  std::vector<Posted> posted;
  std::vector<Point> warps;
  size_t failing_sources = 0;
  size_t failing_empty = 0;
  size_t failing_pointer_reads = 0;
  std::optional<size_t> fail_event_at;
  size_t created = 0;
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

// Counts one creation; false when this one is to fail.
bool create_one() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  size_t index = r.created++;
  if (r.fail_event_at && *r.fail_event_at == index) {
    r.fail_event_at.reset();
    return false;
  }
  return true;
}

void record(Posted p) {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.posted.push_back(std::move(p));
}

class RecordingSource final : public Source {
 public:
  std::optional<KeyEvent> new_key_event(uint16_t code, bool down) override {
    if (!create_one()) return std::nullopt;
    KeyEvent ev;
    ev.code = code;
    ev.down = down;
    return ev;
  }
  void post(const KeyEvent& event) override {
    KeyEvent copy = event;
    if (copy.text.size() > kMaxTextUnits) copy.text.resize(kMaxTextUnits);
    record({std::move(copy), Tap::Hid});
  }
  std::optional<MouseEvent> new_mouse_event(uint32_t type, Point location, uint32_t button) override {
    if (!create_one()) return std::nullopt;
    MouseEvent ev;
    ev.type = type;
    ev.location = location;
    ev.button = button;
    return ev;
  }
  std::optional<ScrollEvent> new_scroll_event(int32_t wheel1, int32_t wheel2) override {
    if (!create_one()) return std::nullopt;
    ScrollEvent ev;
    ev.wheel1 = wheel1;
    ev.wheel2 = wheel2;
    return ev;
  }
  void post(const MouseEvent& event) override {
    // The pointer goes where the event happens (outside the recorder's lock:
    // the desktop has its own).
    desktop().warp_pointer(event.location);
    record({event, Tap::Hid});
  }
  void post(const ScrollEvent& event) override {
    ScrollEvent copy = event;
    copy.location = desktop().pointer();
    record({std::move(copy), Tap::Hid});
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

std::optional<FieldEvent> new_empty_event() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  if (r.failing_empty > 0) {
    --r.failing_empty;
    return std::nullopt;
  }
  return FieldEvent{};
}

void post(const FieldEvent& event, Tap tap) { record({event, tap}); }

std::optional<Point> pointer_location() {
  {
    auto& r = recorder();
    std::lock_guard lock(r.mu);
    if (r.failing_pointer_reads > 0) {
      --r.failing_pointer_reads;
      return std::nullopt;
    }
  }
  return desktop().pointer();
}

void warp_pointer(Point location) {
  desktop().warp_pointer(location);
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.warps.push_back(location);
}

}  // namespace korvale::platform::keyboard

namespace korvale::platform::testing::keyboard {

namespace pk = platform::keyboard;
using pk::KeyEvent;
using pk::kOwnEventMarker;
using platform::keyboard::recorder;

void reset() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.posted.clear();
  r.warps.clear();
  r.failing_sources = 0;
  r.failing_empty = 0;
  r.failing_pointer_reads = 0;
  r.fail_event_at.reset();
  r.created = 0;
}

std::vector<KeyEvent> posted() {
  std::vector<KeyEvent> keys;
  for (auto& p : posted_all())
    if (auto* k = std::get_if<KeyEvent>(&p.event)) keys.push_back(std::move(*k));
  return keys;
}

std::vector<Posted> posted_all() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  return r.posted;
}

std::vector<Point> warps() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  return r.warps;
}

void clear_posted() {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.posted.clear();
  r.warps.clear();
}

void fail_sources(size_t count) {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.failing_sources = count;
}

void fail_empty_events(size_t count) {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.failing_empty = count;
}

void fail_pointer_reads(size_t count) {
  auto& r = recorder();
  std::lock_guard lock(r.mu);
  r.failing_pointer_reads = count;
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

namespace {

Json key_json(const KeyEvent& e) {
  return {{"code", e.code},
          {"down", e.down},
          {"flags", e.flags},
          {"text", util::utf16_to_utf8(e.text)},
          {"own", e.user_data == kOwnEventMarker}};
}

}  // namespace

Json posted_json() {
  Json out = Json::array();
  for (const auto& e : posted()) out.push_back(key_json(e));
  return out;
}

Json posted_all_json() {
  Json out = Json::array();
  for (const auto& p : posted_all()) {
    Json j;
    if (auto* k = std::get_if<KeyEvent>(&p.event)) {
      j = key_json(*k);
      j["kind"] = "key";
    } else if (auto* m = std::get_if<pk::MouseEvent>(&p.event)) {
      j = {{"kind", "mouse"},
           {"type", m->type},
           {"button", m->button},
           {"x", m->location.x},
           {"y", m->location.y},
           {"flags", m->flags},
           {"click_state", m->click_state ? Json(*m->click_state) : Json(nullptr)},
           {"own", m->user_data == kOwnEventMarker}};
    } else if (auto* s = std::get_if<pk::ScrollEvent>(&p.event)) {
      j = {{"kind", "scroll"},     {"wheel1", s->wheel1}, {"wheel2", s->wheel2}, {"continuous", s->continuous},
           {"phase", s->phase},    {"flags", s->flags},   {"own", s->user_data == kOwnEventMarker}};
    } else if (auto* f = std::get_if<pk::FieldEvent>(&p.event)) {
      Json ints = Json::object(), doubles = Json::object();
      for (const auto& [field, v] : f->integers) ints[std::to_string(field)] = v;
      for (const auto& [field, v] : f->doubles) doubles[std::to_string(field)] = v;
      j = {{"kind", "fields"}, {"integers", ints}, {"doubles", doubles}, {"tap", static_cast<int>(p.tap)}};
    }
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace korvale::platform::testing::keyboard
