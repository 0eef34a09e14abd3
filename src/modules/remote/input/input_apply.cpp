// Applying the phone's input messages: pointer, scroll, keys, text, snips
// and the release of everything held; the notice throttle and snip rate.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "modules/devices/keystroke/keystroke.hpp"
#include "modules/remote/peer/display_manager.hpp"
#include "modules/remote/host_app.hpp"
#include "modules/remote/input/input.hpp"
#include "modules/remote/tools/snip.hpp"
#include "platform/keyboard.hpp"
#include "platform/permissions.hpp"
#include "util/log.hpp"

namespace korvale::remote::input {

namespace pp = platform::permissions;

namespace {

constexpr std::int64_t kNoticeQuietSeconds = 4;
constexpr std::int64_t kSnipWindowSeconds = 60;

void dropped(std::string_view why, std::string_view code, const keymap::Mods& mods) {
  util::log_raw(fmt::format("remote/input: DROPPED {} code={} mods={}", why, code, mods.debug()));
}

struct GlobalPoint {
  double x, y;
};
GlobalPoint global_point(const display_map::ActiveDisplay& d, double x, double y) {
  x = std::clamp(x, 0.0, 1.0);
  y = std::clamp(y, 0.0, 1.0);
  return {d.bounds.x + x * d.bounds.width, d.bounds.y + y * d.bounds.height};
}

// The first permission that keeps synthetic keys from arriving, as a notice.
std::optional<std::string> permission_refusal() {
  const bool trusted = pp::accessibility_trusted();
  const bool may_post = pp::post_event_preflight();
  const bool secure = pp::secure_input_enabled();
  if (!trusted) return "input_no_accessibility";
  if (!may_post) return "input_no_post_event";
  if (secure) return "input_secure_input";
  return std::nullopt;
}

bool blocked(std::string_view code, const keymap::Mods& mods) { return code == "KeyQ" && mods.cmd; }

Result<Notice> done(Result<void> posted) {
  if (!posted) return std::unexpected(std::move(posted.error()));
  return Notice{};
}

Result<Notice> apply_move(const msg::Move& m) {
  auto d = resolve(m.display);
  if (!d) {
    dropped("no such display", "move", m.mods);
    return Notice{};
  }
  const std::uint8_t held = state()->PRESSED.load();
  std::uint32_t type = mouse::kMoved, button = mouse::kLeft;
  if (held & mouse::kLeftBit) type = mouse::kLeftDragged, button = mouse::kLeft;
  else if (held & mouse::kRightBit) type = mouse::kRightDragged, button = mouse::kRight;
  else if (held & mouse::kOtherBit) type = mouse::kOtherDragged, button = mouse::kOther;
  auto p = global_point(*d, m.x, m.y);
  return done(mouse::post(type, button, m.mods.flags(), 1, p.x, p.y));
}

template <class M>
Result<Notice> apply_button(const M& m, bool down) {
  auto d = resolve(m.display);
  if (!d) {
    dropped("no such display", down ? "down" : "up", m.mods);
    return Notice{};
  }
  const std::uint32_t index = m.button == 2 ? mouse::kRight : m.button == 1 ? mouse::kOther : mouse::kLeft;
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << index);
  const std::int64_t clicks = std::clamp<std::int64_t>(m.clicks, 1, 3);
  constexpr std::uint32_t kDown[] = {mouse::kLeftDown, mouse::kRightDown, mouse::kOtherDown};
  constexpr std::uint32_t kUp[] = {mouse::kLeftUp, mouse::kRightUp, mouse::kOtherUp};
  // The held set changes first, also when posting then fails.
  auto st = state();
  if (down) st->PRESSED.fetch_or(bit);
  else st->PRESSED.fetch_and(static_cast<std::uint8_t>(~bit));
  auto p = global_point(*d, m.x, m.y);
  return done(mouse::post(down ? kDown[index] : kUp[index], index, m.mods.flags(), clicks, p.x, p.y));
}

Result<Notice> apply_text(const msg::Text& m) {
  if (auto refusal = permission_refusal()) return refusal;
  return done(keystroke::type_text(m.s));
}

Result<Notice> apply_key(const msg::Key& m) {
  if (blocked(m.code, m.mods)) {
    util::log_raw(fmt::format("remote/input: DROPPED blocked code={} mods={}", m.code, m.mods.debug()));
    return Notice{"input_blocked"};
  }
  auto key = keymap::virtual_key(m.code);
  if (!key) {
    dropped("unmapped", m.code, m.mods);
    return Notice{};
  }
  if (auto refusal = permission_refusal()) {
    util::log_raw(fmt::format("remote/input: DROPPED {} code={}", *refusal, m.code));
    return refusal;
  }
  const std::uint64_t flags = m.mods.flags();
  if (m.down) return done(keystroke::key_event(*key, *m.down, flags));
  return done(keystroke::key_chord(*key, flags));
}

Result<Notice> apply_repeat(const msg::KeyRepeat& m) {
  if (blocked(m.code, m.mods)) return Notice{"input_blocked"};
  auto key = keymap::virtual_key(m.code);
  if (!key) {
    dropped("unmapped", m.code, m.mods);
    return Notice{};
  }
  if (auto refusal = permission_refusal()) return refusal;
  const std::uint32_t n = std::min(m.n, kMaxRepeat);
  for (std::uint32_t i = 0; i < n; ++i)
    if (auto r = keystroke::key_chord(*key, m.mods.flags()); !r) return std::unexpected(std::move(r.error()));
  return Notice{};
}

Result<Notice> apply_snip(const msg::Snip& m) {
  auto d = resolve(m.display);
  if (!d) {
    dropped("no such display", "snip", keymap::Mods{});
    return Notice{};
  }
  if (!displays::is_streaming(m.display)) return Notice{"snip_display_paused"};
  if (!snip_rate_ok()) return Notice{"snip_rate_limited"};
  const platform::Rect bounds{d->bounds.x, d->bounds.y, d->bounds.width, d->bounds.height};
  platform::Rect rect = snip::rect_on_display(bounds, m.x, m.y, m.w, m.h);
  if (m.target == SnipTarget::Display) {
    rect = snip::rect_on_display(bounds, 0, 0, 1, 1);
  } else if (m.target == SnipTarget::Window) {
    auto window = snip::window_rect_at(rect.x, rect.y);
    if (!window) return Notice{"snip_no_window"};
    rect = *window;
  }
  auto taken = snip::snip(rect, m.prompt, m.submit, state()->PASTE_DELAY_MS.load(std::memory_order_relaxed), m.paste);
  if (!taken) return std::unexpected(std::move(taken.error()));
  const auto& refusal = taken->refusal;
  if (refusal == "input_no_accessibility" || refusal == "input_no_post_event") return Notice{*refusal};
  if (refusal == "secure_input") return Notice{"snip_secure_input"};
  return Notice{};
}

// Where the pointer is, for letting go of the buttons.
platform::Point release_point() {
  if (auto at = platform::keyboard::pointer_location()) return *at;
  auto list = display_map::active_displays();
  if (list.empty()) return {0, 0};
  const auto& b = list.front().bounds;
  return {b.x + b.width / 2, b.y + b.height / 2};
}

Result<Notice> apply_release_all() {
  const auto at = release_point();
  if (auto r = mouse::release_all(state()->PRESSED, at.x, at.y); !r) return std::unexpected(std::move(r.error()));
  for (std::uint16_t code = 0; code < kKeyCodes; ++code)
    if (auto r = keystroke::key_event(code, false, 0); !r) return std::unexpected(std::move(r.error()));
  return Notice{};
}

}  // namespace

std::optional<display_map::ActiveDisplay> resolve(std::uint32_t ordinal) {
  auto list = display_map::active_displays();
  if (list.empty()) return std::nullopt;
  if (auto id = displays::display_id_for(ordinal))
    for (const auto& d : list)
      if (d.display_id == *id) return d;
  return list.front();
}

Result<Notice> apply(const InputMessage& message) {
  return std::visit(
      [](const auto& m) -> Result<Notice> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::Move>) return apply_move(m);
        else if constexpr (std::is_same_v<M, msg::Down>) return apply_button(m, true);
        else if constexpr (std::is_same_v<M, msg::Up>) return apply_button(m, false);
        else if constexpr (std::is_same_v<M, msg::Scroll>)
          return done(mouse::scroll(m.dx, m.dy, m.mods.flags(), m.phase));
        else if constexpr (std::is_same_v<M, msg::Text>) return apply_text(m);
        else if constexpr (std::is_same_v<M, msg::Key>) return apply_key(m);
        else if constexpr (std::is_same_v<M, msg::KeyRepeat>) return apply_repeat(m);
        else if constexpr (std::is_same_v<M, msg::Snip>) return apply_snip(m);
        else if constexpr (std::is_same_v<M, msg::Gesture>) return Notice{apply_gesture(m.kind, m.display).notice};
        else if constexpr (std::is_same_v<M, msg::ReleaseAll>) return apply_release_all();
        else return Notice{};  // audio messages belong to the phone's dictation
      },
      message);
}

Result<void> release_all() {
  auto r = apply(msg::ReleaseAll{});
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

std::shared_ptr<State> state_of(const fw::AppHandle& app) { return host_app::state_of<State>(app); }

std::shared_ptr<State> state() {
  auto st = host_app::state<State>();
  return st ? st : std::make_shared<State>();
}

void set_paste_delay(const fw::AppHandle& app, std::uint64_t ms) {
  state_of(app)->PASTE_DELAY_MS.store(ms, std::memory_order_relaxed);
}

namespace testing {
void set_paste_delay(const fw::AppHandle& app, std::uint64_t ms) { input::set_paste_delay(app, ms); }
}  // namespace testing

bool notice_due(std::string_view code) {
  const auto t = now();
  auto st = state();
  std::lock_guard lock(st->notice_mu);
  auto it = st->NOTICE_SENT.find(code);
  if (it == st->NOTICE_SENT.end()) {
    st->NOTICE_SENT.emplace(std::string(code), t);
    return true;
  }
  if (std::chrono::duration_cast<std::chrono::seconds>(t - it->second).count() > kNoticeQuietSeconds) {
    it->second = t;
    return true;
  }
  return false;
}

bool snip_rate_ok() {
  const auto t = now();
  auto st = state();
  std::lock_guard lock(st->snip_mu);
  std::erase_if(st->SNIP_TIMES, [&](auto at) {
    return std::chrono::duration_cast<std::chrono::seconds>(t - at).count() >= kSnipWindowSeconds;
  });
  if (st->SNIP_TIMES.size() >= kMaxSnipsPerMinute) return false;
  st->SNIP_TIMES.push_back(t);
  return true;
}

void reset_for_tests() {
  auto st = state();
  st->PRESSED.store(0);
  st->PASTE_DELAY_MS.store(120);
  st->NATIVE_SWIPE_OK.store(false);
  st->NATIVE_SWIPE_FAILS.store(0);
  {
    std::lock_guard lock(st->notice_mu);
    st->NOTICE_SENT.clear();
  }
  std::lock_guard lock(st->snip_mu);
  st->SNIP_TIMES.clear();
}

}  // namespace korvale::remote::input
