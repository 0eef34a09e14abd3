#include "modules/devices/keystroke/keystroke.hpp"

#include <array>
#include <thread>

#include "platform/keyboard.hpp"
#include "util/utf.hpp"

namespace korvale::keystroke {

namespace kb = platform::keyboard;

namespace {

constexpr auto kPause = std::chrono::milliseconds(2);

std::unique_ptr<kb::Source> source() { return kb::new_source(); }

void mark(kb::KeyEvent& ev, uint64_t flags) {
  ev.flags = flags;
  ev.user_data = kb::kOwnEventMarker;
}

// One down/up pair of `code` carrying `text`, flags 0, marked.
Result<void> post_pair(kb::Source& src, uint16_t code, std::u16string_view text) {
  auto down = src.new_key_event(code, true);
  if (!down) return fail("new_keyboard_event(down) failed");
  auto up = src.new_key_event(code, false);
  if (!up) return fail("new_keyboard_event(up) failed");
  for (auto* ev : {&*down, &*up}) {
    ev->text = std::u16string(text);
    mark(*ev, 0);
  }
  src.post(*down);
  src.post(*up);
  return {};
}

struct Modifier {
  uint64_t bit;
  uint16_t code;
};
constexpr std::array<Modifier, 4> kModifiers = {{
    {kb::kFlagControl, 59},
    {kb::kFlagOption, 58},
    {kb::kFlagShift, 56},
    {kb::kFlagCommand, 55},
}};

template <class F>
Result<void> run_job(const fw::AppHandle& app, F fn) {
  auto job = app.runtime().spawn_blocking(std::move(fn));
  auto r = job.join();
  if (!r) return fail("join: the typing task was dropped");
  return *r;
}

}  // namespace

Services Services::defaults() {
  Services s;
  s.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return s;
}

Result<void> key_event(uint16_t key_code, bool down, uint64_t flags) {
  auto src = source();
  if (!src) return fail("CGEventSource::new failed");
  auto ev = src->new_key_event(key_code, down);
  if (!ev) return fail("new_keyboard_event failed");
  mark(*ev, flags);
  src->post(*ev);
  return {};
}

Result<void> key_chord(uint16_t key_code, uint64_t flags) {
  if (auto r = key_event(key_code, true, flags); !r) return r;
  return key_event(key_code, false, flags);
}

Result<void> post_cmd_c() { return key_chord(kKeyC, kb::kFlagCommand); }

Result<void> key_chord_with_real_mods(uint16_t key_code, uint64_t flags) {
  std::vector<Modifier> selected;
  for (const auto& m : kModifiers)
    if (flags & m.bit) selected.push_back(m);
  uint64_t current = flags;
  for (const auto& m : selected) current &= ~m.bit;
  for (const auto& m : selected) {
    current |= m.bit;
    if (auto r = key_event(m.code, true, current); !r) return r;
  }
  if (auto r = key_event(key_code, true, current); !r) return r;
  if (auto r = key_event(key_code, false, current); !r) return r;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    current = current & 0xFF0100 & ~it->bit;
    if (auto r = key_event(it->code, false, current); !r) return r;
  }
  return {};
}

Result<void> backspace(const Services& services, size_t n, Progress* progress) {
  if (n == 0) return {};
  auto src = source();
  if (!src) return fail("CGEventSource::new failed");
  for (size_t i = 0; i < n; ++i) {
    if (auto r = post_pair(*src, kKeyBackspace, {}); !r) return r;
    if (progress) ++progress->pairs;
    services.pause(kPause);
  }
  return {};
}

Result<void> type_text(const Services& services, std::string_view text, Progress* progress) {
  if (text.empty()) return {};
  auto src = source();
  if (!src) return fail("CGEventSource::new failed");
  const std::u16string units = util::utf8_to_utf16(text);
  for (size_t at = 0; at < units.size(); at += kb::kMaxTextUnits) {
    std::u16string_view chunk = std::u16string_view(units).substr(at, kb::kMaxTextUnits);
    if (auto r = post_pair(*src, 0, chunk); !r) return r;
    if (progress) {
      ++progress->pairs;
      progress->units += chunk.size();
    }
    services.pause(kPause);
  }
  return {};
}

Result<void> backspace(size_t n, Progress* progress) { return backspace(Services::defaults(), n, progress); }

Result<void> type_text(std::string_view text, Progress* progress) {
  return type_text(Services::defaults(), text, progress);
}

Result<void> run_type_job(const fw::AppHandle& app, std::string text) {
  return run_job(app, [svc = services(app), text = std::move(text)]() -> Result<void> { return type_text(svc, text); });
}

Result<void> run_replace_job(const fw::AppHandle& app, size_t n, std::string text) {
  return run_job(app, [svc = services(app), n, text = std::move(text)]() -> Result<void> {
    if (auto r = backspace(svc, n); !r) return r;
    return type_text(svc, text);
  });
}

Result<void> run_erase_job(const fw::AppHandle& app, size_t n) {
  return run_job(app, [svc = services(app), n]() -> Result<void> { return backspace(svc, n); });
}

Result<void> run_undo_job(const fw::AppHandle& app) {
  return run_job(app, []() -> Result<void> { return key_chord(kKeyZ, kb::kFlagCommand); });
}

}  // namespace korvale::keystroke

#include "framework/transport.hpp"
#include "platform/keyboard_testing.hpp"

namespace korvale::keystroke {

void register_platform_inputs(const fw::AppHandle& app) {
  fw::transport::register_platform_input(app, "synthetic-events", [](const fw::AppHandle&, const Json& args) -> Result<Json> {
    const bool all = args.is_object() && args.contains("all") && args["all"] == true;
    Json out = all ? platform::testing::keyboard::posted_all_json() : platform::testing::keyboard::posted_json();
    if (args.is_object() && args.contains("clear") && args["clear"] == true) platform::testing::keyboard::clear_posted();
    return out;
  });
}

}  // namespace korvale::keystroke
