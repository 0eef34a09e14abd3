// Screenshot capture: a still picture taken with the system screenshot tool
// (platform/screenshot_tool.hpp), filed as the next screenshot of the active
// prompt, or of the draft when no prompt is active.
//
// Two kinds: an interactive capture (the user picks a region in the tool) and
// a capture of the whole display under the pointer. One capture, in order:
//   1. onboarding must be finished ("Finish setting up Korvale first.", after
//      showing the main window; the tool never runs);
//   2. the target folder: the active prompt's "screenshots" (created), else
//      the draft's; a new id is reserved there;
//   3. the main window and the screenshots panel are ordered out when
//      visible, 120 ms pass, the tool runs into "tmp-capture-N.png" (a
//      leftover of that name is removed first, so a cancel never files a
//      stale picture), then the panel comes back, and the main window too
//      when no picture was produced;
//   4. the PNG becomes "screenshot-N.webp" (lossless) and its thumbnail on the
//      blocking pool, and the temporary file goes;
//   5. announcements: into a prompt "screenshot://added" (or
//      "screenshot://deferred" with the dictation noting the snap, when a
//      recording ran before and after the tool), into the draft the token
//      "@screenshot-N" appended to the draft text (under the same hold of the
//      draft's folder as the picture, so a promotion takes both or neither)
//      and "draft://screenshot-added"; then "screenshots-panel://preview" (id),
//      the picture on the pasteboard ("draft://paste-failed" with the text
//      when that write fails), the screenshots panel shown and marked
//      detached. Failures after the picture is stored never fail the capture.
// On a failure nothing is announced. "user cancelled screenshot" is the only
// failure text containing "cancelled" (the hot key stays silent on it).
//
// The module's namespace is `screenshot::capture`; it sits in its own folder
// because it uses the draft and the pasteboard, which build on the store.
//
// Calls block (the tool, the conversion, the main thread): run them from
// runtime tasks, never on the main thread. Captures may run side by side;
// each holds its own id reservation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/services.hpp"
#include "framework/result.hpp"
#include "modules/library/screenshot/store.hpp"

namespace korvale::screenshot::capture {

inline constexpr std::chrono::milliseconds TOOL_PAUSE{120};
inline constexpr std::string_view NOT_ONBOARDED = "Finish setting up Korvale first.";
inline constexpr std::string_view CANCELLED = "user cancelled screenshot";
inline constexpr std::string_view NO_IMAGE = "screen capture produced no image (is Screen Recording allowed?)";
// The folder was promoted, cleared or deleted while the tool was open, and
// the picture went with it.
inline constexpr std::string_view FOLDER_REMOVED =
    "the draft or prompt was promoted or cleared while the screenshot was being taken; nothing was stored";
// A pick left open longer than this ends the tool (SIGKILL).
inline constexpr std::chrono::minutes TOOL_TIMEOUT{10};

// The tool's arguments: interactive "-i", "-t", "png", path; display n
// "-D{n}", "-t", "png", path.
std::vector<std::string> screencapture_args(std::optional<uint32_t> display, const std::string& output);

// Runs the tool into `folder` (created with its parents, "mkdir: {}") and
// converts its picture. Errors: the store's id errors, "non-utf8 output
// path", "screencapture: {}", "screencapture exited with {status}",
// "user cancelled screenshot" / the display text, the FOLDER_REMOVED text,
// "join: {}", "open png: {}", "save webp: {}", "save thumb: {}".
Result<store::ScreenshotItem> capture_to(const fw::AppHandle& app, const std::filesystem::path& folder,
                                         std::optional<uint32_t> display);

// A picture stored, with its folder still held for writing.
struct Stored {
  store::ScreenshotItem item;
  prompts::folder_lock::Guard hold;
};
// capture_to, answering with the folder held from the moment the tool ended
// until the caller lets go, so what goes with the picture (the draft's token)
// is written under the same hold. The folder is not held while the tool
// waits for the user; a promotion, clearing or deletion in that time is
// found out: its picture went with the folder ("the draft or prompt was …",
// or the store's "prompt {id} not found"), unless the tool wrote into the
// folder made anew, where the picture is then stored whole.
Result<Stored> capture_held(const fw::AppHandle& app, const std::filesystem::path& folder,
                            std::optional<uint32_t> display);

// Puts the picture on the pasteboard from the main thread; a failed write
// emits "draft://paste-failed" with its text. Never fails.
void copy_to_clipboard(const fw::AppHandle& app, const std::filesystem::path& image);

// The whole flow above.
Result<store::ScreenshotItem> capture_into(const fw::AppHandle& app, std::optional<uint32_t> display);

// The ordinal of the display under the pointer, 1 when no display holds it.
uint32_t display_under_pointer();

// ---- Command bodies (and the screenshot hot keys) -----------------------------

Result<Json> screenshot_capture(const fw::AppHandle& app);
Result<Json> screenshot_capture_display(const fw::AppHandle& app);

// ---- Neighbours, replaceable per app (tests) ---------------------------------

// One set per app (see framework/services.hpp).
struct Services {
  // Seconds into the running dictation recording; none when none records.
  // Default: the managed audio state's recording position.
  std::function<std::optional<float>(const fw::AppHandle&)> recording_position;
  // The pause before the tool. Default: sleeps.
  std::function<void(std::chrono::milliseconds)> pause;

  static Services defaults();
};
inline Services services(const fw::AppHandle& app) { return fw::services<Services>(app); }

// The "screencapture" platform input (docs/FRAMEWORK.md): {} reads back the
// tool's runs; "region": [x, y, w, h] sets the user's next picks, null makes
// them back out; "clear": true forgets the pick and the runs.
void register_platform_inputs(const fw::AppHandle& app);

}  // namespace korvale::screenshot::capture
