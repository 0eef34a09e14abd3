// The phone's input on this machine: the input messages of the data channel,
// and their injection as synthetic pointer, scroll and key events, gestures
// and snips.
//
// Reading. An input message is one JSON object tagged by "t" (anywhere in the
// object), read strictly like every remote message (protocol.hpp): a known
// tag, each declared field at most once and of its type, integers whole and
// within their type's range, unknown keys ignored; only "down" (key),
// "prompt" (snip) and "display" (gesture) accept null, read as absent. A text
// that does not read is not applied; the data-channel handler then tries it
// as a control message.
//
// Applying. `apply` answers success with an optional notice code for the
// phone ("input_no_accessibility", "input_blocked", "snip_rate_limited", …,
// fixed texts), or an error text when posting an event or taking a snip
// failed. Pointer events are posted without a permission check; text and
// keys are refused with a notice when Accessibility, event posting or secure
// keyboard entry stand in the way. Gestures (apply_gesture) may block for
// about half a second; the handler runs them on the blocking pool.
//
// State: the cells of `State` belong to the application (one set per
// application, shared by its sessions, ended with it); code without an
// application at hand uses the running application's. `reset_for_tests`
// puts them back.
//
// Thread-safety: every function may be called from any thread; messages of
// one channel are applied one after the other by its task.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "platform/display_map/display_map.hpp"
#include "modules/remote/input/keymap.hpp"
#include "modules/remote/input/mouse.hpp"
#include "modules/remote/signalling/protocol.hpp"
#include "modules/remote/input/spaces.hpp"
#include "util/json_fields.hpp"

namespace korvale::remote::input {

// ---- Enumerations ------------------------------------------------------------

enum class SnipTarget { Region, Window, Display };
constexpr auto json_enum_names(SnipTarget) {
  using E = util::EnumName<SnipTarget>;
  return std::array{E{SnipTarget::Region, "region"}, E{SnipTarget::Window, "window"},
                    E{SnipTarget::Display, "display"}};
}

enum class GestureKind { MissionControl, AppExpose, SpaceLeft, SpaceRight, ShowDesktop, Launchpad };
constexpr auto json_enum_names(GestureKind) {
  using E = util::EnumName<GestureKind>;
  return std::array{E{GestureKind::MissionControl, "mission_control"}, E{GestureKind::AppExpose, "app_expose"},
                    E{GestureKind::SpaceLeft, "space_left"},          E{GestureKind::SpaceRight, "space_right"},
                    E{GestureKind::ShowDesktop, "show_desktop"},      E{GestureKind::Launchpad, "launchpad"}};
}
// "mission_control", …
std::string_view kind_name(GestureKind kind);
// "MissionControl", … (diagnostics)
std::string_view kind_debug(GestureKind kind);

// ---- The input messages --------------------------------------------------------

namespace msg {
#define KORVALE_INPUT_MSG(Name, Tag) static constexpr std::string_view tag = Tag, json_name = #Name;

struct Move {
  KORVALE_INPUT_MSG(Move, "move")
  double x = 0, y = 0;
  std::uint32_t display = 0;
  keymap::Mods mods;
  static constexpr auto json_fields = std::tuple{
      util::required("x", &Move::x),
      util::required("y", &Move::y),
      util::defaulted("display", &Move::display),
      util::defaulted("mods", &Move::mods)};
};
// The fields of a button press ("down") or release ("up").
struct ButtonFields {
  double x = 0, y = 0;
  std::uint32_t display = 0;
  std::uint8_t button = 0;  // 0 left, 1 middle, 2 right (others: left)
  std::int64_t clicks = 1;
  keymap::Mods mods;
  static constexpr auto json_fields = std::tuple{
      util::required("x", &ButtonFields::x),
      util::required("y", &ButtonFields::y),
      util::defaulted("display", &ButtonFields::display),
      util::defaulted("button", &ButtonFields::button),
      util::defaulted("clicks", &ButtonFields::clicks),
      util::defaulted("mods", &ButtonFields::mods)};
};
struct Down : ButtonFields {
  KORVALE_INPUT_MSG(Down, "down")
};
struct Up : ButtonFields {
  KORVALE_INPUT_MSG(Up, "up")
};
struct Scroll {
  KORVALE_INPUT_MSG(Scroll, "scroll")
  std::int32_t dx = 0, dy = 0;
  keymap::Mods mods;
  mouse::ScrollPhase phase = mouse::ScrollPhase::Changed;
  static constexpr auto json_fields = std::tuple{
      util::defaulted("dx", &Scroll::dx),
      util::defaulted("dy", &Scroll::dy),
      util::defaulted("mods", &Scroll::mods),
      util::defaulted("phase", &Scroll::phase)};
};
struct Text {
  KORVALE_INPUT_MSG(Text, "text")
  std::string s;
  static constexpr auto json_fields = std::tuple{util::required("s", &Text::s)};
};
struct Key {
  KORVALE_INPUT_MSG(Key, "key")
  std::string code;
  std::optional<bool> down;  // absent: press and release
  keymap::Mods mods;
  static constexpr auto json_fields = std::tuple{
      util::required("code", &Key::code),
      util::optional("down", &Key::down),
      util::defaulted("mods", &Key::mods)};
};
struct KeyRepeat {
  KORVALE_INPUT_MSG(KeyRepeat, "key_repeat")
  std::string code;
  std::uint32_t n = 1;
  keymap::Mods mods;
  static constexpr auto json_fields = std::tuple{
      util::required("code", &KeyRepeat::code),
      util::defaulted("n", &KeyRepeat::n),
      util::defaulted("mods", &KeyRepeat::mods)};
};
struct Snip {
  KORVALE_INPUT_MSG(Snip, "snip")
  double x = 0, y = 0, w = 0, h = 0;
  std::uint32_t display = 0;
  SnipTarget target = SnipTarget::Region;
  bool paste = true;
  std::optional<std::string> prompt;
  bool submit = false;
  static constexpr auto json_fields = std::tuple{
      util::required("x", &Snip::x),
      util::required("y", &Snip::y),
      util::required("w", &Snip::w),
      util::required("h", &Snip::h),
      util::defaulted("display", &Snip::display),
      util::defaulted("target", &Snip::target),
      util::defaulted("paste", &Snip::paste),
      util::optional("prompt", &Snip::prompt),
      util::defaulted("submit", &Snip::submit)};
};
struct Gesture {
  KORVALE_INPUT_MSG(Gesture, "gesture")
  GestureKind kind = GestureKind::MissionControl;
  std::optional<std::uint32_t> display;
  static constexpr auto json_fields = std::tuple{
      util::required("kind", &Gesture::kind),
      util::optional("display", &Gesture::display)};
};
struct Audio {
  KORVALE_INPUT_MSG(Audio, "audio")
  std::string b64;
  static constexpr auto json_fields = std::tuple{util::required("b64", &Audio::b64)};
};
struct AudioEnd : protocol::NoFields {
  KORVALE_INPUT_MSG(AudioEnd, "audio_end")
};
struct AudioCancel : protocol::NoFields {
  KORVALE_INPUT_MSG(AudioCancel, "audio_cancel")
};
struct ReleaseAll : protocol::NoFields {
  KORVALE_INPUT_MSG(ReleaseAll, "release_all")
};
#undef KORVALE_INPUT_MSG
}  // namespace msg

using InputMessage = std::variant<msg::Move, msg::Down, msg::Up, msg::Scroll, msg::Text, msg::Key, msg::KeyRepeat,
                                  msg::Snip, msg::Gesture, msg::Audio, msg::AudioEnd, msg::AudioCancel,
                                  msg::ReleaseAll>;

// Reads one data-channel text as an input message; the error is diagnostic.
Result<InputMessage> read_input_message(std::string_view text);
// The message's tag ("move", …).
std::string_view tag_of(const InputMessage& m);

// ---- Gestures --------------------------------------------------------------------

enum class GestureRoute { Dock, Native, SkyLight, None };
// "dock", "native", "skylight", "none".
std::string_view route_name(GestureRoute route);

// The result of one gesture.
struct GestureAck {
  std::optional<std::string> reason;  // "no_api" or "no_neighbour"; absent on success
  std::optional<std::string> notice;  // "input_no_spaces_api" or absent
  GestureKind kind = GestureKind::MissionControl;
  GestureRoute route = GestureRoute::None;
  bool ok = false;

  // The "gesture_ack" message for the phone.
  protocol::host::GestureAck to_message() const;
  bool operator==(const GestureAck&) const = default;
};

inline constexpr std::uint32_t kMaxNativeSwipeFails = 3;

// Performs one gesture on the display with this phone ordinal (none: the
// display under the pointer). Blocking, up to about half a second; every
// failure is answered in the acknowledgement.
GestureAck apply_gesture(GestureKind kind, std::optional<std::uint32_t> display);

// ---- Applying --------------------------------------------------------------------

// The longest paste delay a snip sleeps: the setting is an unbounded number
// and the sleep holds every later message of the phone.
inline constexpr std::uint64_t kMaxPasteDelayMs = 10'000;

inline constexpr std::uint16_t kKeyCodes = 128;
// At most this many key presses per repeat message.
inline constexpr std::uint32_t kMaxRepeat = 40;
// At most this many snips in any rolling minute.
inline constexpr std::size_t kMaxSnipsPerMinute = 12;

// The notice code of a message that did nothing, if any.
using Notice = std::optional<std::string>;

// Applies one message (audio messages do nothing here).
Result<Notice> apply(const InputMessage& message);

// Whether a notice with this code may be sent now (each code at most once in
// any 5 s); when it may, the time is recorded.
bool notice_due(std::string_view code);

// Whether one more snip is allowed now; when it is, it is counted.
bool snip_rate_ok();

// The active display behind a phone ordinal: the display it streams, else the
// first active display; none without any active display.
std::optional<display_map::ActiveDisplay> resolve(std::uint32_t ordinal);

// Lets go of everything the phone may hold down (the "release_all" message):
// every held mouse button goes up at the pointer, then a key-up without flags
// for every key code 0–127, in order. The first posting error ends it.
Result<void> release_all();

// ---- State, time and test support ---------------------------------------------------

// What the phone's input keeps for one application, made with its first use.
struct State {
  // The buttons the phone holds down: bit 0 left, bit 1 right, bit 2 other;
  // changed only by atomic read-modify-write.
  std::atomic<std::uint8_t> PRESSED{0};
  // The paste delay of snips, from the setting "remote_paste_delay_ms".
  std::atomic<std::uint64_t> PASTE_DELAY_MS{120};
  // Whether a native Space swipe was ever seen to move the Space (never
  // cleared), and how many native Space swipes in a row did not; from
  // kMaxNativeSwipeFails on, no native swipe is tried again.
  std::atomic<bool> NATIVE_SWIPE_OK{false};
  std::atomic<std::uint32_t> NATIVE_SWIPE_FAILS{0};
  // When each notice code was last allowed (monotonic), and the times of the
  // snips of the last minute.
  std::mutex notice_mu;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> NOTICE_SENT;
  std::mutex snip_mu;
  std::deque<std::chrono::steady_clock::time_point> SNIP_TIMES;
};

// `app`'s state.
std::shared_ptr<State> state_of(const fw::AppHandle& app);
// The running application's state; without one, a fresh state nobody shares.
std::shared_ptr<State> state();

// Takes the paste delay of snips from the settings into `app`'s state.
void set_paste_delay(const fw::AppHandle& app, std::uint64_t ms);

// The time of the phone's input, one set per app (see framework/services.hpp);
// code without an app at hand reads the running application's set.
struct Services {
  // The monotonic clock of the notice throttle, the snip rate and the
  // gesture's wait for the Space to move.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Blocks the calling thread for the duration (the gesture's polling, the
  // snip's paste delay); a sleep advances `now` by at least as much.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs the release of a Space transition once the delay has passed; it may
  // run it on another thread, and runs it exactly once.
  spaces::ReleaseTimer release_timer;

  // The steady clock, a real sleep, and a timer of the application's runtime
  // (without a running application: a wait on the calling thread).
  static Services defaults();
};

// The running application's clock and sleep (the defaults without one).
std::chrono::steady_clock::time_point now();
void sleep_for(std::chrono::milliseconds d);

// Empties PRESSED, NOTICE_SENT and SNIP_TIMES, clears the gesture state and
// restores the paste delay of 120 ms (of the running application).
void reset_for_tests();

namespace testing {
// A test's paste delay for the snips of `app` (a short one keeps tests fast).
void set_paste_delay(const fw::AppHandle& app, std::uint64_t ms);
}  // namespace testing

}  // namespace korvale::remote::input
