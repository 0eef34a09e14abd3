// Screen recording into a new video of the active prompt: the five commands,
// and the two windows that accompany a recording.
//
// A start picks a rectangle (the region picker), makes the video folder,
// starts the recorder (screen_capture) into "source.mp4", lays the drawing
// overlay over the rectangle, floats the recording toolbar beside it, starts
// the microphone level meter and hides "main". A stop ends the recorder, puts
// the windows back and hands the file to `process_new_video`.
//
// Events: "video://recording-started" (the video id), "video://recording-
// paused" and "video://recording-resumed" (null), "video://recording-stopped"
// (the output path), "drawing-overlay://reset" (null) each time the overlay
// is placed, then those of `process_new_video`.
//
// The commands run as tasks (they wait for the pick, the recorder and the
// main thread); `video_record_status` is synchronous and only reads the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/display_map/display_map.hpp"
#include "framework/app.hpp"
#include "framework/result.hpp"
#include "modules/capture/screen_recording/screen_recording.hpp"

namespace korvale::video::recording {

inline constexpr std::string_view OVERLAY_LABEL = "drawing-overlay";
inline constexpr std::string_view TOOLBAR_LABEL = "recording-toolbar";
inline constexpr int64_t TOOLBAR_WIDTH = 500;
inline constexpr int64_t TOOLBAR_HEIGHT = 68;
inline constexpr int64_t TOOLBAR_LEVEL = 1600;

// -- Commands ---------------------------------------------------------------------

// The new video's id. Errors: the pick's, "cancelled", the prompt store's,
// "mkdir video dir: {}", those of screen_capture::start. Like every writer
// into a prompt, the start and the stop hold the prompt's folder for writing
// (prompts/folder_lock.hpp, storage::hold_prompt) while they make folders and files in it, the stop
// until the video is processed; neither holds it while the recording runs.
Result<Json> video_record_start(const fw::AppHandle& app, screen_capture::ScreenCaptureState& state);
// The new video's VideoSession. Errors: those of screen_capture::stop, "could
// not infer video id from source path", "could not infer prompt id from
// source path", "prompt {id} not found" (deleted while it recorded: its
// folder is not made again), "mkdir raw frames: {}", those of
// process_new_video. Once the stop found a recording, the windows are put
// back and the level meter is stopped whatever it answers.
Result<Json> video_record_stop(const fw::AppHandle& app, screen_capture::ScreenCaptureState& state);
// Null. Errors: those of screen_capture::pause / resume.
Result<Json> video_record_pause(const fw::AppHandle& app, screen_capture::ScreenCaptureState& state);
Result<Json> video_record_resume(const fw::AppHandle& app, screen_capture::ScreenCaptureState& state);
// {"is_recording", "paused", "elapsed_secs": whole seconds or null}.
Json video_record_status(screen_capture::ScreenCaptureState& state);

// -- The overlay and the toolbar ------------------------------------------------------

// Lays the drawing overlay over `r`, emits "drawing-overlay://reset", brings
// it to the front. Error: "window drawing-overlay not found"; later failures
// are logged.
Result<void> show_drawing_overlay(const fw::AppHandle& app, const screen_capture::Rect& r);
void hide_drawing_overlay(const fw::AppHandle& app);
// Places the 500 × 68 toolbar beside `r` on the display of its centre, at
// level 1600, excluded from captures exactly when it overlaps `r`, in front.
// Error: "window recording-toolbar not found"; later failures are logged.
Result<void> show_recording_toolbar(const fw::AppHandle& app, const screen_capture::Rect& r);
void hide_recording_toolbar(const fw::AppHandle& app);

// Where the toolbar goes for the rectangle `r` (64-bit arithmetic throughout)
// on a display with these bounds (none: no display holds the centre), and
// whether it then overlaps `r`.
struct ToolbarPlace {
  int64_t x = 0, y = 0;
  bool overlaps = false;
  bool operator==(const ToolbarPlace&) const = default;
};
ToolbarPlace toolbar_place(const screen_capture::Rect& r, const std::optional<display_map::Bounds>& display);

}  // namespace korvale::video::recording
