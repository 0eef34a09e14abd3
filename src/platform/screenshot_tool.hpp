// The system screenshot tool: the program a still capture runs, the
// environment it runs with, and the pictures our stand-in for it renders.
//
// On Linux the tool is `korvale-screencapture` (src/tools/), found beside the
// running executable unless KORVALE_SCREENCAPTURE names another executable.
// It takes the arguments of the system tool:
//   -i -t png PATH     interactive pick: the region comes from
//                      KORVALE_CAPTURE_REGION ("x,y,w,h", global points); with
//                      no region set the user backed out: exit 0, no file
//   -D<n> -t png PATH  the whole screen n (1-based) of KORVALE_SCREEN_LAYOUT
// and writes a PNG to PATH. The layout is the desktop model's current one,
// handed over by `prepare`; the stand-in paints it (no real screen is read:
// the desktop model is headless, so a grab of a real display would disagree
// with the layout's ordinals and sizes).
//
// Observable: every prepared run is recorded (the latest 64), and the region
// the user will pick next can be set (`set_pick`, the "screencapture" platform
// input), so a capture can be driven end to end without a person.
//
// Thread-safe: every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/image.hpp"
#include "util/result.hpp"

namespace korvale::platform::screenshot_tool {

inline constexpr const char* PROGRAM_ENV = "KORVALE_SCREENCAPTURE";
inline constexpr const char* LAYOUT_ENV = "KORVALE_SCREEN_LAYOUT";
inline constexpr const char* REGION_ENV = "KORVALE_CAPTURE_REGION";
inline constexpr std::string_view STAND_IN = "korvale-screencapture";
// Neither side of a picture may exceed this many pixels.
inline constexpr uint32_t MAX_SIDE = 16383;

// The tool to run: KORVALE_SCREENCAPTURE when set and not empty, else the
// stand-in in the folder of the running executable (just its name when that
// folder cannot be read).
std::string program();

// One run as prepared: the whole argument vector (program first) and the
// variables to add to the tool's environment.
struct Invocation {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
};

// The invocation for the tool's arguments: KORVALE_SCREEN_LAYOUT is the
// desktop's current screens (`layout_text`); KORVALE_CAPTURE_REGION is added
// when a pick was set (empty text for a cancelled pick), otherwise the tool
// inherits ours. Records the run.
Invocation prepare(const std::vector<std::string>& args);

// The screens as a layout document `parse_layout` reads back unchanged
// (ids, names, frames, visible frames, scales; list order kept).
std::string layout_text(const std::vector<Screen>& screens);

// "x,y,w,h" in global points: four finite numbers, width and height
// positive, every value within ±1000000. Errors name the text.
Result<Rect> parse_region(std::string_view text);
std::string region_text(const Rect& r);

// -- The stand-in's pictures (pure) -------------------------------------------

// The colour of the global point (x, y): every screen its own shade (by its
// position in the list) with gradients across it; black outside all screens.
// RGBA, opaque.
std::array<uint8_t, 4> colour_at(const std::vector<Screen>& screens, Point p);

// Screen `ordinal` (1-based, list order) at frame × scale pixels. Errors: "no
// screen {n} in the layout ({count} screens)", "picture too large: …".
Result<Image> render_screen(const std::vector<Screen>& screens, uint32_t ordinal);

// The region at the scale of the screen holding its top-left corner (1 when
// none): round(w × scale) × round(h × scale) pixels, at least 1 each.
Result<Image> render_region(const std::vector<Screen>& screens, const Rect& region);

// -- Read-back and driving -----------------------------------------------------

struct Run {
  std::vector<std::string> args;      // without the program
  std::string layout;                 // KORVALE_SCREEN_LAYOUT handed over
  std::optional<std::string> region;  // KORVALE_CAPTURE_REGION handed over, if any
};

// The recorded runs, oldest first.
std::vector<Run> runs();

// What the user picks in the next interactive captures: a region, or
// nothing (they back out). Without a pick the tool's own environment decides.
void set_pick(std::optional<Rect> region);
void clear_pick();
// Forgets the pick and the recorded runs.
void clear();

namespace testing {
// No runs recorded, no pick set, the program the environment names.
void reset();
// The program run in place of the one the environment names (none: that
// one again), without changing the environment other threads read.
void set_program(std::optional<std::string> path);
}  // namespace testing

}  // namespace korvale::platform::screenshot_tool
