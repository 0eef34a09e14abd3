// The trackpad: how many fingers rest on it, and a tap on the left mouse
// button that may swallow a click before any application sees it.
//
// Linux: the headless desktop delivers what `platform::testing::trackpad`
// feeds (the program's "trackpad" platform input calls it); a click tap
// cannot be created while the Accessibility permission is denied.
// Thread-safe.
#pragma once

#include <stop_token>

#include <cstdint>
#include <functional>
#include <memory>

#include "util/result.hpp"

namespace korvale::platform::trackpad {

enum class ClickType { Down, Up, TapDisabled };

struct Click {
  ClickType type = ClickType::Down;
  bool own = false;  // posted by this program (carries its own-event marker)
};

// Called with the number of touches of each contact frame.
using ContactCallback = std::function<void(uint32_t fingers)>;
// Answers true to swallow the click.
using ClickCallback = std::function<bool(const Click&)>;

// Where contact frames and clicks meet their callbacks and click taps: one
// per application (the gesture module keeps it in the app's state), never
// shared between applications. A click tap keeps its hub alive, so either may
// go first.
class Hub;
std::shared_ptr<Hub> make_hub();

// Registers `cb` for the contact frames of every multitouch device; false
// when the device list is not available.
bool watch_contacts(Hub& hub, ContactCallback cb);

class ClickTap {
 public:
  virtual ~ClickTap() = default;
  // Hands clicks to the callback on the calling thread, in order, until stop
  // is requested.
  virtual void run(std::stop_token stop) = 0;
  virtual void enable() = 0;
};

// Error: "event tap unavailable" while Accessibility is not granted.
Result<std::shared_ptr<ClickTap>> create_click_tap(const std::shared_ptr<Hub>& hub, ClickCallback cb);

}  // namespace korvale::platform::trackpad

namespace korvale::platform::testing::trackpad {

namespace tp = platform::trackpad;

// A contact frame with `fingers` touches, to every contact callback of `hub`.
void set_fingers(tp::Hub& hub, uint32_t fingers);
// A click through the hub's running click taps (the first tap's answer);
// false (passed) when no tap runs or it does not answer within 5 s.
bool click(tp::Hub& hub, const tp::Click& click);
size_t live_taps(tp::Hub& hub);
// No contact callbacks (those registered are dropped).
void reset(tp::Hub& hub);

}  // namespace korvale::platform::testing::trackpad
