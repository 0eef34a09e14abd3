// The system's display registry beyond the screen list: the main display,
// reconfiguration notices, software-only (virtual) displays and display
// arrangement transactions.
//
// Virtual displays join `desktop().screens()` and `display_list()` (placed
// right of the other screens, at scale 1) until their object is released.
// Arrangement changes run as transactions: begin, configure origins,
// complete with an option (0 this application only, 1 the login session,
// 2 permanently) — the Linux model applies the origins to its screens on
// completion and records the option. Availability, refusals and failures
// are injectable through `testing`. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "util/result.hpp"

namespace korvale::platform::displays {

// The main display's id (the primary screen); 0 when there is no screen.
std::uint32_t main_display_id();

// Reconfiguration notices, per changed display: `flags` has kBegin on the
// notice before a change and kAdd / kRemove / kMoved / kSetMain / kSetMode
// (a new size or scale) on the one after. Every change of the screens sends
// them: virtual displays, arrangement transactions and the desktop model's
// own layout changes (`platform::testing::set_screens` and its kin).
inline constexpr std::uint32_t kBegin = 1u << 0;
inline constexpr std::uint32_t kMoved = 1u << 1;
inline constexpr std::uint32_t kSetMain = 1u << 2;
inline constexpr std::uint32_t kSetMode = 1u << 3;
inline constexpr std::uint32_t kAdd = 1u << 4;
inline constexpr std::uint32_t kRemove = 1u << 5;
using ReconfigurationObserver = std::function<void(std::uint32_t display_id, std::uint32_t flags)>;
std::uint64_t add_reconfiguration_observer(ReconfigurationObserver observer);
void remove_reconfiguration_observer(std::uint64_t id);

struct VirtualDisplayDescriptor {
  std::string name;
  std::uint32_t max_pixels_wide = 0, max_pixels_high = 0;
  double width_mm = 0, height_mm = 0;
  std::uint32_t vendor_id = 0, product_id = 0, serial = 0;
};
struct DisplayMode {
  std::uint32_t width = 0, height = 0;
  double refresh_rate = 60;
};

// One virtual display; releasing it removes the display.
class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  virtual std::uint32_t display_id() const = 0;
  // Applies modes (largest first); false when the system refuses them. The
  // display joins the screens with its first mode once settings applied.
  virtual bool apply_settings(bool hidpi, const std::vector<DisplayMode>& modes) = 0;
  virtual VirtualDisplayDescriptor descriptor() const = 0;
};

// Whether virtual displays can be made at all.
bool virtual_displays_available();
// A new virtual display, or nullptr when the system will not make one.
std::unique_ptr<VirtualDisplay> create_virtual_display(const VirtualDisplayDescriptor& descriptor);

// An arrangement transaction.
class Configuration {
 public:
  virtual ~Configuration() = default;  // a transaction never completed is cancelled
  // Moves the display's origin (global points); false when refused.
  virtual bool configure_origin(std::uint32_t display_id, std::int32_t x, std::int32_t y) = 0;
  // Applies the moves with `option`; false when refused.
  virtual bool complete(int option) = 0;
};
// A new transaction, or nullptr when none can begin.
std::unique_ptr<Configuration> begin_configuration();

namespace testing {
void reset();  // available, nothing refused, no virtual displays, no records
void set_available(bool available);
void refuse_creation(bool refuse);   // create_virtual_display answers nullptr
void refuse_settings(bool refuse);   // apply_settings answers false
void fail_begin(bool fail);
void fail_origin(bool fail);
void fail_complete(bool fail);
// The options of completed transactions, oldest first (cancelled ones absent).
std::vector<int> completion_options();
}  // namespace testing

namespace detail {
// The virtual displays that joined the screens (for the desktop model).
std::vector<Screen> virtual_screens();
// Tells the observers of one change of the desktop model's screens from
// `before` to `after`: a kBegin notice, then the change's own, for every
// screen that went, came, moved, changed size or scale or became the main
// one (called by the desktop model after the change, with no lock held).
void announce_layout_change(const std::vector<Screen>& before, const std::vector<Screen>& after);
}  // namespace detail

}  // namespace korvale::platform::displays
