#include "modules/capture/video/recording.hpp"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "modules/devices/audio/recording.hpp"
#include "modules/ui/native_window/native_window.hpp"
#include "modules/library/prompts/crud.hpp"
#include "modules/capture/region_picker/region_picker.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/capture/video/session.hpp"
#include "modules/capture/video/storage.hpp"
#include "modules/ui/window_effects/window_effects.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace korvale::video::recording {

namespace fs = std::filesystem;
namespace sc = screen_capture;

namespace {

void log(std::string_view what, std::string_view error) { util::logf("video", "{}: {}", what, error); }

// The microphone the settings name, if any ("default", empty: none).
std::optional<std::string> saved_microphone(const fw::AppHandle& app) {
  auto s = settings::io::settings_load(app);
  if (!s || s->audio_device.empty() || s->audio_device == "default") return std::nullopt;
  return s->audio_device;
}

// The windows and the level meter back as they were before the recording.
void put_windows_back(const fw::AppHandle& app) {
  hide_drawing_overlay(app);
  hide_recording_toolbar(app);
  if (auto audio = app.state<audio::recording::AudioState>()) (void)audio::recording::stop_recording(app, audio->get());
  if (auto main = app.window("main")) (void)main->show();
}

void order_out(const fw::AppHandle& app, std::string_view label) {
  auto w = app.window(label);
  if (!w) return;
  if (auto r = native_window::order_out_inactive(app, *w); !r) log(fmt::format("order_out_inactive {}", label), r.error());
}

}  // namespace

// -- Commands ---------------------------------------------------------------------------

Result<Json> video_record_start(const fw::AppHandle& app, sc::ScreenCaptureState& state) {
  auto picked = region_picker::pick(app);
  if (!picked) return fail(picked.error());
  if (!*picked) return fail("cancelled");
  const region_picker::Region region = **picked;

  // The prompt's folder is held while the video's folder is made and the
  // recorder starts into it: a prompt deleted meanwhile is never made again.
  auto prompt = prompts::crud::ensure_active_held(app);
  if (!prompt) return fail(prompt.error());
  const std::string video_id = util::uuid_v4();
  auto dir = storage::video_dir(app, prompt->id, video_id);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(fmt::format("mkdir video dir: {}", ec.message()));
  const fs::path output = *dir / fmt::format("{}.mp4", "source");

  const sc::Rect rect{region.x, region.y, region.width, region.height};
  if (auto r = sc::start(state, output, saved_microphone(app), region.display, rect); !r) return fail(r.error());
  prompt->hold.release();

  region_picker::ensure_pickers_hidden(app);
  if (auto r = show_drawing_overlay(app, rect); !r) log("drawing overlay show failed", r.error());
  if (auto r = window_effects::window_set_click_through(app, OVERLAY_LABEL, true); !r)
    log("overlay click-through init failed", r.error());
  if (auto r = show_recording_toolbar(app, rect); !r) log("recording toolbar show failed", r.error());
  if (auto audio = app.state<audio::recording::AudioState>()) {
    if (auto r = audio::recording::start_recording(app, audio->get()); !r)
      log("audio level emitter not started", r.error());
  } else {
    log("audio level emitter not started", audio.error());
  }
  if (auto main = app.window("main")) (void)main->hide();
  app.emit("video://recording-started", video_id);
  return Json(video_id);
}

Result<Json> video_record_stop(const fw::AppHandle& app, sc::ScreenCaptureState& state) {
  auto stopped = sc::stop(state);
  // Without a recording nothing else is touched (a dictation's capture runs on);
  // once one was found, it is over whether or not its recorder ended cleanly.
  if (!stopped && stopped.error() == "no recording in progress") return fail(stopped.error());
  put_windows_back(app);
  if (!stopped) return fail(stopped.error());
  const fs::path& output = *stopped;
  app.emit("video://recording-stopped", storage::path_text(output));

  const fs::path dir = output.parent_path();
  const std::string video_id = dir.filename().string();
  if (video_id.empty() || !util::valid_utf8(video_id)) return fail("could not infer video id from source path");
  const std::string prompt_id = dir.parent_path().parent_path().filename().string();
  if (prompt_id.empty() || !util::valid_utf8(prompt_id)) return fail("could not infer prompt id from source path");
  auto raw = storage::raw_frames_dir(app, prompt_id, video_id);
  if (!raw) return fail(raw.error());
  // Held (not deleted meanwhile) until the video is processed; a prompt
  // deleted while it recorded is refused, never made again.
  auto held = storage::hold_prompt(app, prompt_id);
  if (!held) return fail(held.error());
  std::error_code ec;
  fs::create_directories(*raw, ec);
  if (ec) return fail(fmt::format("mkdir raw frames: {}", ec.message()));
  auto s = session::process_new_video(app, prompt_id, video_id, output, *raw);
  if (!s) return fail(s.error());
  return s->to_json();
}

Result<Json> video_record_pause(const fw::AppHandle& app, sc::ScreenCaptureState& state) {
  if (auto r = sc::pause(state); !r) return fail(r.error());
  app.emit("video://recording-paused", nullptr);
  return Json(nullptr);
}

Result<Json> video_record_resume(const fw::AppHandle& app, sc::ScreenCaptureState& state) {
  if (auto r = sc::resume(state); !r) return fail(r.error());
  app.emit("video://recording-resumed", nullptr);
  return Json(nullptr);
}

Json video_record_status(sc::ScreenCaptureState& state) {
  const bool recording = state.is_recording();
  const bool paused = state.is_paused();
  auto elapsed = state.elapsed_secs();
  Json j;
  j["is_recording"] = recording;
  j["paused"] = paused;
  j["elapsed_secs"] = elapsed ? Json(*elapsed) : Json(nullptr);
  return j;
}

// -- Windows ------------------------------------------------------------------------------

ToolbarPlace toolbar_place(const sc::Rect& r, const std::optional<display_map::Bounds>& display) {
  const int64_t x = r.x, y = r.y, w = r.width, h = r.height;
  const int64_t x0 = x + w / 2 - TOOLBAR_WIDTH / 2;
  const int64_t y0 = y - TOOLBAR_HEIGHT - 8;
  const int64_t bottom = y + h;
  ToolbarPlace p;
  if (display) {
    // Bounds come from the display list; llround keeps halves away from zero.
    const int64_t left = std::llround(display->x), top = std::llround(display->y);
    const int64_t width = std::llround(display->width), height = std::llround(display->height);
    const int64_t min = left + 8;
    const int64_t max = std::max(min, left + width - TOOLBAR_WIDTH - 8);
    p.x = x0 < min ? min : std::min(x0, max);
    if (y0 >= top + 8) p.y = y0;
    else if (bottom + TOOLBAR_HEIGHT + 8 > top + height - 8) p.y = top + height - TOOLBAR_HEIGHT - 8;
    else p.y = bottom + 8;
  } else {
    p.x = std::max<int64_t>(x0, 0);
    p.y = y0 < 0 ? bottom + 8 : y0;
  }
  p.overlaps = p.y < bottom && p.x < x + w && x < p.x + TOOLBAR_WIDTH && y < p.y + TOOLBAR_HEIGHT;
  return p;
}

Result<void> show_drawing_overlay(const fw::AppHandle& app, const sc::Rect& r) {
  auto w = app.window(OVERLAY_LABEL);
  if (!w) return fail(fmt::format("window {} not found", OVERLAY_LABEL));
  if (auto s = native_window::set_panel_frame_logical(app, *w, r.x, r.y, r.width, r.height); !s)
    log("set_panel_frame_logical drawing-overlay", s.error());
  app.emit("drawing-overlay://reset", nullptr);
  if (auto s = native_window::order_front_inactive(app, *w); !s) log("order_front_inactive drawing-overlay", s.error());
  return {};
}

void hide_drawing_overlay(const fw::AppHandle& app) { order_out(app, OVERLAY_LABEL); }

Result<void> show_recording_toolbar(const fw::AppHandle& app, const sc::Rect& r) {
  auto w = app.window(TOOLBAR_LABEL);
  if (!w) return fail(fmt::format("window {} not found", TOOLBAR_LABEL));
  const double cx = double(r.x) + double(r.width) / 2.0, cy = double(r.y) + double(r.height) / 2.0;
  const ToolbarPlace p = toolbar_place(r, display_map::display_bounds_containing(cx, cy));
  if (auto s = native_window::set_panel_frame_logical(app, *w, double(p.x), double(p.y), TOOLBAR_WIDTH, TOOLBAR_HEIGHT);
      !s)
    log("set_panel_frame_logical recording-toolbar", s.error());
  if (auto s = window_effects::float_at_absolute_level(app, TOOLBAR_LABEL, TOOLBAR_LEVEL); !s)
    log("raise recording-toolbar level", s.error());
  if (auto s = window_effects::window_set_excluded_from_capture(app, TOOLBAR_LABEL, p.overlaps); !s)
    log("exclude recording-toolbar from capture", s.error());
  if (auto s = native_window::order_front_inactive(app, *w); !s) log("order_front_inactive recording-toolbar", s.error());
  return {};
}

void hide_recording_toolbar(const fw::AppHandle& app) { order_out(app, TOOLBAR_LABEL); }

}  // namespace korvale::video::recording
