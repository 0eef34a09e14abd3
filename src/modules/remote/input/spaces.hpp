// Spaces for the phone's gestures: the Spaces of a display, its neighbouring
// Space, switching to it (with a slide transition when the system offers
// one), and the pointer's display.
//
// Everything goes through the system's Spaces interface
// (platform/spaces.hpp), loaded once per process; when it is absent, or it
// knows no Spaces for the display, every question here answers "no
// interface". A display is named by the phone's ordinal; without one, the
// display under the pointer is meant, else the display with the active menu
// bar.
//
// Thread-safe. A transition is released 0.4 s after it started, by the
// caller's release timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/spaces.hpp"
#include "util/result.hpp"

namespace korvale::fw {
class AppHandle;
}  // namespace korvale::fw

namespace korvale::remote::spaces {

enum class Direction { Left, Right };
const char* direction_debug(Direction d);  // "Left", "Right"

// One display's Spaces as the system tells them.
struct SpaceLayout {
  std::vector<std::int64_t> spaces;  // in the display's order
  std::string display;               // the display's identifier text
  std::int64_t current = 0;
};

enum class Refusal { NoInterface, NoNeighbour };

// The id of the neighbouring Space in that direction.
std::expected<std::int64_t, Refusal> planned_move(std::optional<std::uint32_t> display, bool right);
// The display's current Space.
std::optional<std::int64_t> current_space_on(std::optional<std::uint32_t> display);

inline constexpr int kSwitchNoInterface = 0, kSwitchNoNeighbour = 1, kSwitchDone = 2;
// How a transition's release is scheduled: runs the function once the delay
// has passed.
using ReleaseTimer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Moves the display to its neighbouring Space: kSwitchNoInterface,
// kSwitchNoNeighbour or kSwitchDone (whether the Space really changed is not
// checked). A slide transition is handed to `release_timer` to be released
// after kReleaseAfter.
int switch_space(bool right, std::optional<std::uint32_t> display, const ReleaseTimer& release_timer);

// The display's layout, or none.
std::optional<SpaceLayout> current_layout(platform::spaces::SpacesApi& api, std::optional<std::uint32_t> display);

// The id of the active display under the pointer (left and top edges
// inclusive), or none.
std::optional<std::uint32_t> cursor_display();
// Warps the pointer to the display's centre when it is on another display.
void place_cursor_on(std::optional<std::uint32_t> display);

// The dictionary's "ManagedSpaceID" as a whole number, or none.
std::optional<std::int64_t> number(const Json& dictionary);

// The transition's slide: type 4, option 2 right and 1 left; run for 0.3 s,
// released after 0.4 s.
inline constexpr double kTransitionSeconds = 0.3;
inline constexpr auto kReleaseAfter = std::chrono::milliseconds(400);

// The "spaces" platform input: answers {"available": whether the system's
// Spaces interface is there, "dock": the Dock notifications sent so far}.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::remote::spaces
