#include "modules/capture/video/session.hpp"

#include <cfloat>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "media/frame_extract/frame_extract.hpp"
#include "modules/library/prompts/crud.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/library/prompts/tasks.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/capture/video/storage.hpp"
#include "modules/capture/video/transcription.hpp"
#include "util/ids.hpp"
#include "util/uuid.hpp"

namespace korvale::video::session {

namespace fs = std::filesystem;
using types::VideoSession;

namespace {

void emit_progress(const fw::AppHandle& app, const std::string& id, std::string_view stage) {
  app.emit("video://progress", types::progress(id, stage));
}

// The session fields every command fills the same way.
Result<VideoSession> build_session(const fw::AppHandle& app, const std::string& prompt_id, const std::string& video_id,
                                   std::string source_path, uint64_t raw_count, uint64_t kept_count,
                                   uint64_t created_at) {
  auto raw = storage::raw_frames_dir(app, prompt_id, video_id);
  if (!raw) return std::unexpected(raw.error());
  auto kept = storage::kept_frames_dir(app, prompt_id, video_id);
  if (!kept) return std::unexpected(kept.error());
  auto transcript = storage::transcript_path(app, prompt_id, video_id);
  if (!transcript) return std::unexpected(transcript.error());
  auto dir = storage::video_dir(app, prompt_id, video_id);
  if (!dir) return std::unexpected(dir.error());

  VideoSession s;
  s.id = video_id;
  s.prompt_id = prompt_id;
  s.source_path = std::move(source_path);
  s.raw_frames_dir = storage::path_text(*raw);
  s.raw_frame_count = types::saturate_count(raw_count);
  s.kept_frames_dir = storage::path_text(*kept);
  s.kept_frame_count = types::saturate_count(kept_count);
  s.created_at = created_at;
  if (auto meta = storage::read_transcript_meta(*transcript)) {
    s.transcript_path = meta->first;
    s.transcript_preview = meta->second;
  }
  std::error_code ec;
  const fs::path segments = *dir / storage::TRANSCRIPT_JSON;
  if (fs::exists(segments, ec)) s.transcript_segments_path = storage::path_text(segments);
  return s;
}

Result<Json> announce(const fw::AppHandle& app, Result<VideoSession> s) {
  if (!s) return fail(s.error());
  Json j = s->to_json();
  app.emit("video://changed", j);
  return j;
}

// The settings' max_kept for a re-extraction (0 and 1 both mean 1).
uint64_t max_kept_setting(const fw::AppHandle& app) {
  auto s = settings::io::settings_load(app);
  if (!s) return 12;
  return s->video_max_kept == 0 ? 1 : s->video_max_kept;
}

}  // namespace

float clamp_reextract_fps(double fps) {
  if (!std::isfinite(fps) || std::fabs(fps) > double(FLT_MAX)) return 1.0f;
  const float f = static_cast<float>(fps);
  if (!std::isfinite(f)) return 1.0f;
  return std::clamp(f, 1.0f, 4.0f);
}

Result<VideoSession> process_new_video(const fw::AppHandle& app, const std::string& prompt_id,
                                       const std::string& video_id, const fs::path& source, const fs::path& raw_dir) {
  transcription::transcribe_best_effort(app, prompt_id, video_id);
  const auto prefs = storage::extract_prefs(app);
  emit_progress(app, video_id, "extract_frames");
  auto raw = frame_extract::extract_frames(app, source, raw_dir, prefs.fps);
  if (!raw) return std::unexpected(raw.error());
  emit_progress(app, video_id, "dedup");
  auto kept = storage::select_kept_from_raw(app, prompt_id, video_id, *raw, prefs.max_kept, prefs.fps, prefs.keep_all);
  if (!kept) return std::unexpected(kept.error());
  auto s = build_session(app, prompt_id, video_id, storage::path_text(source), raw->size(), *kept,
                         prompts::tasks::now_secs());
  if (!s) return s;
  app.emit("video://changed", s->to_json());
  return s;
}

Result<Json> video_import(const fw::AppHandle& app, std::string path) {
  const fs::path input(path);
  std::error_code ec;
  if (!fs::exists(input, ec)) return fail(fmt::format("file not found: {}", path));
  if (!storage::ext_is_video(input))
    return fail(fmt::format("unsupported video format: .{} (try mp4/mov/mkv/webm/m4v)",
                            storage::lowercased_ext(input).value_or("<none>")));
  const std::string ext = storage::lowercased_ext(input).value_or("");

  // The prompt's folder is held until the video is processed: a prompt
  // deleted meanwhile is refused and never made again.
  auto prompt = prompts::crud::ensure_active_held(app);
  if (!prompt) return fail(prompt.error());
  const std::string& prompt_id = prompt->id;
  const std::string video_id = util::uuid_v4();
  auto dir = storage::video_dir(app, prompt_id, video_id);
  if (!dir) return fail(dir.error());
  auto raw = storage::raw_frames_dir(app, prompt_id, video_id);
  if (!raw) return fail(raw.error());
  fs::create_directories(*raw, ec);
  if (ec) return fail(fmt::format("mkdir raw frames: {}", ec.message()));

  // A link to the file where it is (absolute, so it resolves from the video
  // folder); a copy when no link can be made.
  const fs::path source = *dir / ("source." + ext);
  const fs::path target = fs::absolute(input, ec);
  auto placed = app.runtime()
                    .spawn_blocking([source, target, input]() -> Result<void> {
                      std::error_code e;
                      fs::create_symlink(target.empty() ? input : target, source, e);
                      if (!e) return {};
                      fs::copy_file(input, source, fs::copy_options::overwrite_existing, e);
                      if (e) return fail(fmt::format("copy source: {}", e.message()));
                      return {};
                    })
                    .join();
  if (!placed) return fail("copy source: task was cancelled");
  if (!*placed) return fail(placed->error());
  auto s = process_new_video(app, prompt_id, video_id, source, *raw);
  if (!s) return fail(s.error());
  return s->to_json();
}

Result<Json> video_process(const fw::AppHandle& app, std::string id) {
  // Held until the frames are written, as for every writer into a prompt.
  auto video = storage::active_video_held(app, id);
  if (!video) return fail(video.error());
  const auto& [prompt_id, dir, hold] = *video;
  auto raw_dir = storage::raw_frames_dir(app, prompt_id, id);
  if (!raw_dir) return fail(raw_dir.error());
  const auto prefs = storage::extract_prefs(app);
  auto raw = frame_extract::list_frames(*raw_dir).value_or(frame_extract::FrameList{});
  if (raw.empty()) {
    auto source = storage::find_source_in_dir(dir);
    if (!source) return fail("no raw frames and no source video to re-extract from");
    std::error_code ec;
    fs::create_directories(*raw_dir, ec);
    if (ec) return fail(fmt::format("mkdir raw frames: {}", ec.message()));
    emit_progress(app, id, "extract_frames");
    auto extracted = frame_extract::extract_frames(app, *source, *raw_dir, prefs.fps);
    if (!extracted) return fail(extracted.error());
    raw = std::move(*extracted);
    if (raw.empty()) return fail("no frames available after extract attempt");
  }
  emit_progress(app, id, "dedup");
  auto kept = storage::select_kept_from_raw(app, prompt_id, id, raw, prefs.max_kept, prefs.fps, prefs.keep_all);
  if (!kept) return fail(kept.error());
  return announce(app, build_session(app, prompt_id, id, storage::find_source_in_dir(dir).value_or(""), raw.size(),
                                     *kept, storage::folder_created_at(dir)));
}

Result<Json> video_reextract(const fw::AppHandle& app, std::string id, double fps_arg, bool keep_all) {
  const float fps = clamp_reextract_fps(fps_arg);
  // The prompt's folder is held while the frames are replaced.
  auto video = storage::active_video_held(app, id);
  if (!video) return fail(video.error());
  const auto& [prompt_id, dir, hold] = *video;
  auto raw_dir = storage::raw_frames_dir(app, prompt_id, id);
  if (!raw_dir) return fail(raw_dir.error());
  auto source = storage::find_source_in_dir(dir);
  if (!source) return fail("source video missing — can't regenerate frames");

  std::error_code ec;
  fs::remove_all(*raw_dir, ec);
  ec.clear();
  fs::create_directories(*raw_dir, ec);
  if (ec) return fail(fmt::format("mkdir raw frames: {}", ec.message()));
  emit_progress(app, id, "extract_frames");
  auto raw = frame_extract::extract_frames(app, *source, *raw_dir, fps);
  if (!raw) return fail(raw.error());
  if (raw->empty()) return fail("no frames extracted from source");
  emit_progress(app, id, "dedup");
  auto kept = storage::select_kept_from_raw(app, prompt_id, id, *raw, max_kept_setting(app), fps, keep_all);
  if (!kept) return fail(kept.error());
  if (auto dropped = storage::dropped_path(app, prompt_id, id)) fs::remove(*dropped, ec);
  fs::remove(dir / storage::PROMPT_MD, ec);
  return announce(app, build_session(app, prompt_id, id, *source, raw->size(), *kept, storage::folder_created_at(dir)));
}

}  // namespace korvale::video::session
