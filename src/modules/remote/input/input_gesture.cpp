// The phone's gesture buttons: Dock notifications, native swipes and Space
// switches.
#include "modules/remote/host_app.hpp"
#include "modules/remote/input/input.hpp"
#include "modules/remote/input/spaces.hpp"
#include "modules/remote/input/swipe.hpp"
#include "platform/spaces.hpp"
#include "util/log.hpp"

namespace korvale::remote::input {

namespace {

constexpr auto kMoveDeadline = std::chrono::milliseconds(450);
constexpr auto kMovePoll = std::chrono::milliseconds(40);

struct DockKind {
  const char* notification;
  std::optional<swipe::Motion> motion;  // none: always the Dock
  bool positive;
};

DockKind dock_kind(GestureKind kind) {
  switch (kind) {
    case GestureKind::MissionControl: return {"com.apple.expose.awake", swipe::Motion::Vertical, false};
    case GestureKind::AppExpose: return {"com.apple.expose.front.awake", swipe::Motion::Vertical, true};
    case GestureKind::ShowDesktop: return {"com.apple.showdesktop.awake", swipe::Motion::Pinch, true};
    default: return {"com.apple.launchpad.toggle", std::nullopt, true};
  }
}

bool native_allowed(const State& st) {
  return st.NATIVE_SWIPE_FAILS.load(std::memory_order_relaxed) < kMaxNativeSwipeFails;
}

GestureAck ack(GestureKind kind, GestureRoute route) { return GestureAck{std::nullopt, std::nullopt, kind, route, true}; }

GestureAck refused(GestureKind kind, bool no_api) {
  if (no_api) return GestureAck{"no_api", "input_no_spaces_api", kind, GestureRoute::None, false};
  return GestureAck{"no_neighbour", std::nullopt, kind, GestureRoute::None, false};
}

GestureAck dock_gesture(GestureKind kind, std::optional<std::uint32_t> display) {
  const DockKind d = dock_kind(kind);
  const auto st = state();
  if (d.motion && st->NATIVE_SWIPE_OK.load(std::memory_order_relaxed) && native_allowed(*st)) {
    spaces::place_cursor_on(display);
    if (swipe::discrete(*d.motion, d.positive)) {
      util::log_raw(fmt::format("remote/input: gesture {} -> native {}", kind_debug(kind), swipe::motion_debug(*d.motion)));
      return ack(kind, GestureRoute::Native);
    }
  }
  util::log_raw(fmt::format("remote/input: gesture {} -> dock {}", kind_debug(kind), d.notification));
  platform::spaces::dock().send(d.notification);
  return ack(kind, GestureRoute::Dock);
}

// Whether the Space moved away from `before`.
bool moved(const std::optional<std::int64_t>& before, const std::optional<std::int64_t>& reading) {
  if (before) return !reading || *reading != *before;
  return reading.has_value();
}

GestureAck space_gesture(GestureKind kind, std::optional<std::uint32_t> display) {
  const bool right = kind == GestureKind::SpaceRight;
  const auto direction = right ? spaces::Direction::Right : spaces::Direction::Left;
  auto plan = spaces::planned_move(display, right);
  if (!plan) {
    if (plan.error() == spaces::Refusal::NoInterface) {
      util::log_raw(fmt::format("remote/input: DROPPED no spaces api gesture={}", kind_debug(kind)));
      return refused(kind, true);
    }
    util::log_raw(fmt::format("remote/input: gesture {} -> no Space that way", kind_debug(kind)));
    return refused(kind, false);
  }
  const auto before = spaces::current_space_on(display);

  const auto st = state();
  if (native_allowed(*st)) {
    spaces::place_cursor_on(display);
    bool went = false;
    if (swipe::discrete(swipe::Motion::Horizontal, right)) {
      const auto deadline = now() + kMoveDeadline;
      while (now() < deadline) {
        sleep_for(kMovePoll);
        if (moved(before, spaces::current_space_on(display))) {
          went = true;
          break;
        }
      }
    }
    if (went) {
      st->NATIVE_SWIPE_FAILS.store(0, std::memory_order_relaxed);
      st->NATIVE_SWIPE_OK.store(true, std::memory_order_relaxed);
      util::log_raw(fmt::format("remote/input: gesture {} -> native space {}", kind_debug(kind),
                                spaces::direction_debug(direction)));
      return ack(kind, GestureRoute::Native);
    }
    const auto fails = st->NATIVE_SWIPE_FAILS.fetch_add(1, std::memory_order_relaxed) + 1;
    util::log_raw(fmt::format("remote/input: native swipe did not move the Space ({}/{}), falling back to SkyLight",
                              fails, kMaxNativeSwipeFails));
  }

  switch (spaces::switch_space(right, display, host_app::services_or_defaults<Services>().release_timer)) {
    case spaces::kSwitchDone:
      util::log_raw(
          fmt::format("remote/input: gesture {} -> space {}", kind_debug(kind), spaces::direction_debug(direction)));
      return ack(kind, GestureRoute::SkyLight);
    case spaces::kSwitchNoInterface: return refused(kind, true);
    default: return refused(kind, false);
  }
}

}  // namespace

GestureAck apply_gesture(GestureKind kind, std::optional<std::uint32_t> display) {
  if (kind == GestureKind::SpaceLeft || kind == GestureKind::SpaceRight) return space_gesture(kind, display);
  return dock_gesture(kind, display);
}

}  // namespace korvale::remote::input
