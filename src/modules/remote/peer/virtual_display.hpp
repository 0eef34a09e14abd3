// Extra screens that exist only in software: up to three, streamed to the
// phone like any other display, each with a preview window on the desktop.
//
// `SCREENS` holds the screens this process made, in creation order; creation
// and removal hold its lock across the platform calls, so requests from the
// front end and from the phone are serialised. Releasing a screen's display
// object removes the screen from the system.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "platform/display_registry.hpp"

namespace korvale::remote::virtual_display {

enum class Preset { FullHd, Wqhd, MatchMain };
std::optional<Preset> preset_from_wire(std::string_view name);
std::string_view label_of(Preset p);         // "1920 x 1080", "2560 x 1440", "Match this Mac"
std::string_view variant_name(Preset p);     // "FullHd", "Wqhd", "MatchMain"

inline constexpr std::string_view kTooMany = "You already have the maximum number of extra screens.";
inline constexpr std::string_view kUnavailable = "This version of macOS can't add extra screens.";
inline constexpr std::string_view kRefused = "macOS wouldn't add the screen. Try again in a moment.";

struct Screen {
  std::shared_ptr<platform::displays::VirtualDisplay> display;
  std::uint32_t first_width = 0, first_height = 0;
  std::uint32_t display_id = 0;
  Preset preset = Preset::FullHd;
};

// One application's extra screens; they are released with the application.
struct ScreenList {
  std::mutex mu;
  std::vector<Screen> items;
};
// `app`'s screens.
std::shared_ptr<ScreenList> screens_of(const fw::AppHandle& app);
// The running application's screens; null while there is none.
std::shared_ptr<ScreenList> screens();

struct ScreenShape {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> modes;  // largest first
  std::uint32_t width = 0, height = 0;
  double width_mm = 600, height_mm = 0;
};
ScreenShape shape_for(Preset preset, std::uint32_t main_width, std::uint32_t main_height);
// The main display's size in points (a physical display), 1920 × 1080 when none.
std::pair<std::uint32_t, std::uint32_t> main_logical();

struct ScreenInfo {
  std::uint32_t display_id = 0;
  std::string label;
  std::uint32_t width = 0, height = 0;
  Json to_json() const;
};

// On the running application's list (without one, `create` answers kRefused,
// `list` is empty, and nothing is virtual).
Result<std::uint32_t> create(Preset preset, std::uint32_t main_width, std::uint32_t main_height);
bool destroy(std::uint32_t display_id);
std::vector<ScreenInfo> list();
bool is_virtual(std::uint32_t display_id);

// Arrangement from the phone; origins limited to ±65,536 points.
Result<void> set_origin(std::uint32_t display_id, std::int64_t x, std::int64_t y);
Result<void> set_origins(const std::vector<std::tuple<std::uint32_t, std::int64_t, std::int64_t>>& moves);

// The phone's add_screen and remove_screen.
Result<std::uint32_t> add_from_viewer(std::string_view preset);
bool remove_from_viewer(std::uint32_t display_id);

// Command bodies.
bool virtual_screen_available();
Json virtual_screen_list();
Result<std::uint32_t> virtual_screen_add(const fw::AppHandle& app, std::string preset);
Result<void> virtual_screen_remove(const fw::AppHandle& app, std::uint32_t display_id);

// The "displays" platform input: {"virtual_available"?: bool,
// "refuse_virtual"?: bool} changes what the system allows; answers
// {"virtual_available", "screens": [{id, x, y, width, height}]}.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::remote::virtual_display
