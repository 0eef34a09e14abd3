#include "modules/capture/video/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "media/frame_dedup/codec.hpp"
#include "media/frame_dedup/io.hpp"
#include "media/frame_dedup/select.hpp"
#include "media/frame_extract/frame_extract.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/library/prompts/tasks.hpp"
#include "modules/account/settings/io.hpp"
#include "util/atomic_file.hpp"
#include "util/ids.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"
#include "util/regular_file.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::video::storage {

namespace fs = std::filesystem;

namespace {

Result<std::string> read_whole(const fs::path& p) { return util::read_file(p); }

bool metadata_readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

template <class Doc>
Result<std::optional<Doc>> load_doc(const fs::path& path, std::string_view what) {
  if (!metadata_readable(path)) return std::optional<Doc>{};
  auto text = read_whole(path);
  if (!text) return fail(fmt::format("read {}: {}", what, text.error()));
  auto doc = util::read_record<Doc>(std::string_view(*text));
  if (!doc) return fail(fmt::format("parse {}: {}", what, doc.error()));
  return std::optional<Doc>(std::move(*doc));
}

}  // namespace

std::string path_text(const fs::path& p) { return util::lossy_utf8(p.string()); }

Result<fs::path> video_dir(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id) {
  if (auto v = util::validate_id(video_id); !v) return std::unexpected(v.error());
  auto prompt = prompts::storage::prompt_dir(app, prompt_id);
  if (!prompt) return std::unexpected(prompt.error());
  return *prompt / VIDEOS_DIR / video_id;
}

Result<prompts::folder_lock::Guard> hold_prompt(const fw::AppHandle& app, std::string_view prompt_id) {
  auto folder = prompts::storage::prompt_dir(app, prompt_id);
  if (!folder) return std::unexpected(folder.error());
  return prompts::folder_lock::for_writing_prompt(*folder);
}

Result<ActiveVideo> active_video(const fw::AppHandle& app, std::string_view video_id) {
  if (auto v = util::validate_id(video_id); !v) return std::unexpected(v.error());
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return std::unexpected(prompt_id.error());
  auto dir = video_dir(app, *prompt_id, video_id);
  if (!dir) return std::unexpected(dir.error());
  return ActiveVideo{std::move(*prompt_id), std::move(*dir), {}};
}

Result<ActiveVideo> active_video_held(const fw::AppHandle& app, std::string_view video_id) {
  auto video = active_video(app, video_id);
  if (!video) return video;
  auto held = hold_prompt(app, video->prompt_id);
  if (!held) return std::unexpected(held.error());
  video->hold = std::move(*held);
  return video;
}

Result<fs::path> raw_frames_dir(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id) {
  auto dir = video_dir(app, prompt_id, video_id);
  if (!dir) return dir;
  return *dir / "frames" / "raw";
}

Result<fs::path> kept_frames_dir(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id) {
  auto dir = video_dir(app, prompt_id, video_id);
  if (!dir) return dir;
  return *dir / "frames" / "kept";
}

Result<fs::path> transcript_path(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id) {
  auto dir = video_dir(app, prompt_id, video_id);
  if (!dir) return dir;
  return *dir / TRANSCRIPT_TXT;
}

Result<fs::path> kept_meta_path(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id) {
  auto kept = kept_frames_dir(app, prompt_id, video_id);
  if (!kept) return kept;
  if (!kept->has_parent_path()) return fail("kept dir has no parent");
  return kept->parent_path() / "kept-meta.json";
}

Result<fs::path> dropped_path(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id) {
  auto kept = kept_frames_dir(app, prompt_id, video_id);
  if (!kept) return kept;
  if (!kept->has_parent_path()) return fail("kept dir has no parent");
  return kept->parent_path() / "dropped.json";
}

std::optional<std::string> lowercased_ext(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!util::valid_utf8(ext)) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool ext_is_video(const fs::path& path) {
  auto ext = lowercased_ext(path);
  if (!ext) return false;
  for (std::string_view v : {"mp4", "mov", "mkv", "m4v", "webm"})
    if (*ext == v) return true;
  return false;
}

std::set<std::string> load_dropped(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id) {
  auto path = dropped_path(app, prompt_id, video_id);
  if (!path) return {};
  auto text = read_whole(*path);
  if (!text) return {};
  auto names = util::read_record<std::vector<std::string>>(std::string_view(*text));
  if (!names) return {};
  return {names->begin(), names->end()};
}

Result<std::optional<types::KeptMetaDoc>> load_kept_meta(const fs::path& path) {
  return load_doc<types::KeptMetaDoc>(path, "kept-meta");
}

Result<std::optional<types::KeptMetaDoc>> load_kept_meta_resolved(const fw::AppHandle& app, std::string_view prompt_id,
                                                                  std::string_view video_id) {
  auto path = kept_meta_path(app, prompt_id, video_id);
  if (!path) return std::unexpected(path.error());
  if (metadata_readable(*path)) return load_kept_meta(*path);
  auto dir = video_dir(app, prompt_id, video_id);
  if (!dir) return std::unexpected(dir.error());
  return load_kept_meta(*dir / "frames" / "kept" / "kept-meta.json");
}

Result<std::optional<types::TranscriptDoc>> load_transcript_segments(const fs::path& path) {
  return load_doc<types::TranscriptDoc>(path, "transcript.json");
}

std::optional<std::pair<std::string, std::optional<std::string>>> read_transcript_meta(const fs::path& path) {
  if (!metadata_readable(path)) return std::nullopt;
  std::pair<std::string, std::optional<std::string>> out{path_text(path), std::nullopt};
  auto text = read_whole(path);
  if (!text || !util::valid_utf8(*text)) return out;
  const std::string joined = util::join_words(*text);
  if (joined.empty()) return out;
  if (util::count_chars(joined) <= 140) out.second = joined;
  else out.second = fmt::format("{}…", util::first_chars(joined, 140));
  return out;
}

std::optional<std::string> find_source_in_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    if (util::lossy_utf8(it->path().filename().string()).starts_with("source.")) return path_text(it->path());
  }
  return std::nullopt;
}

FramePrefs prefs_from(uint64_t video_max_kept, float video_default_fps, bool video_dedup_enabled) {
  FramePrefs p;
  p.max_kept = video_max_kept == 0 ? 1 : video_max_kept;
  p.fps = std::isfinite(video_default_fps) ? std::clamp(video_default_fps, 1.0f, 4.0f) : 1.0f;
  p.keep_all = !video_dedup_enabled;
  return p;
}

FramePrefs extract_prefs(const fw::AppHandle& app) {
  auto s = settings::io::settings_load(app);
  if (!s) return FramePrefs{};
  return prefs_from(s->video_max_kept, s->video_default_fps, s->video_dedup_enabled);
}

Result<void> write_kept_meta(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id,
                             const types::KeptMetaDoc& doc) {
  auto path = kept_meta_path(app, prompt_id, video_id);
  if (!path) return std::unexpected(path.error());
  const std::string text = util::to_json_pretty(doc.to_json());
  if (auto w = util::atomic_write(*path, text); !w) return fail(fmt::format("write kept-meta: {}", w.error()));
  std::error_code ec;
  fs::remove(path->parent_path() / "kept" / "kept-meta.json", ec);
  return {};
}

Result<std::pair<fs::path, std::vector<fs::path>>> resolve_frames_dir(const fw::AppHandle& app,
                                                                      std::string_view prompt_id,
                                                                      std::string_view video_id) {
  auto dir = video_dir(app, prompt_id, video_id);
  if (!dir) return std::unexpected(dir.error());
  const fs::path kept = *dir / "frames" / "kept";
  if (auto list = frame_dedup::io::list_kept(kept); list && !list->empty()) return std::pair{kept, std::move(*list)};
  const fs::path raw = *dir / "frames" / "raw";
  if (auto list = frame_extract::list_frames(raw); list && !list->empty()) return std::pair{raw, std::move(*list)};
  return fail("no frames found (neither kept nor raw)");
}

Result<uint64_t> select_kept_from_raw(const fw::AppHandle& app, std::string_view prompt_id, std::string_view video_id,
                                      const std::vector<fs::path>& raw, uint64_t max_kept, float fps, bool keep_all) {
  auto dir = video_dir(app, prompt_id, video_id);
  if (!dir) return std::unexpected(dir.error());
  frame_dedup::select::Segments segments;
  if (auto doc = load_transcript_segments(*dir / TRANSCRIPT_JSON); doc && *doc)
    for (const auto& s : (*doc)->segments) segments.emplace_back(s.start_s, s.end_s);

  const fs::path kept_dir = *dir / "frames" / "kept";
  auto job = app.runtime().spawn_blocking(
      [raw, segments, kept_dir, max_kept, fps, keep_all]() -> Result<std::vector<frame_dedup::KeptFrame>> {
        try {
          if (keep_all) return frame_dedup::keep_all::keep_all_frames(raw, kept_dir, fps);
          if (!segments.empty()) return frame_dedup::select::select_frames(raw, segments, 10, max_kept, kept_dir, fps);
          return frame_dedup::dedup::dedup_by_phash(raw, 10, 20, kept_dir, fps);
        } catch (const std::exception& e) {
          return fail(fmt::format("join select: {}", e.what()));
        }
      });
  auto joined = job.join();
  if (!joined) return fail("join select: task was cancelled");
  if (!*joined) return std::unexpected(joined->error());
  const auto& frames = **joined;

  types::KeptMetaDoc meta;
  meta.fps = fps;
  meta.keep_all = keep_all;
  for (const auto& f : frames) meta.frames.push_back({path_text(f.path.filename()), f.timestamp_s});
  if (auto w = write_kept_meta(app, prompt_id, video_id, meta); !w) return std::unexpected(w.error());
  return frames.size();
}

std::optional<uint64_t> folder_birth_time(const fs::path& dir) {
  struct statx stx{};
  if (::statx(AT_FDCWD, dir.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME) &&
      stx.stx_btime.tv_sec >= 0)
    return static_cast<uint64_t>(stx.stx_btime.tv_sec);
  return std::nullopt;
}

uint64_t folder_created_at(const fs::path& dir) { return folder_birth_time(dir).value_or(prompts::tasks::now_secs()); }

std::map<std::string, float> kept_meta_times(const fw::AppHandle& app, std::string_view prompt_id,
                                             std::string_view video_id) {
  std::map<std::string, float> out;
  auto meta = load_kept_meta_resolved(app, prompt_id, video_id);
  if (!meta || !*meta) return out;
  for (const auto& e : (*meta)->frames) out[e.file] = e.timestamp_s;
  return out;
}

std::string frame_file_name(const fs::path& p) {
  std::string name = p.filename().string();
  return util::valid_utf8(name) ? name : std::string();
}

float frame_time_of(const std::string& file, size_t i, const std::map<std::string, float>& meta) {
  if (auto it = meta.find(file); it != meta.end()) return it->second;
  if (auto t = frame_dedup::codec::parse_timestamp_from_name(file)) return *t;
  return static_cast<float>(i);
}

std::vector<util::PartialSet> partial_sets(const fw::AppHandle& app) {
  auto root = prompts::storage::content_root(app);
  if (!root) return {};
  // Only under each prompt's "videos" folder: videos/<video>/frames/kept is
  // the deepest. Other subfolders of a prompt folder are not ours.
  std::vector<util::PartialSet> sets;
  for (const auto& prompt : prompts::storage::folders_in(*root / prompts::storage::PROMPTS_DIR))
    sets.push_back({prompt / VIDEOS_DIR,
                    {std::string(TRANSCRIPT_TXT), std::string(TRANSCRIPT_JSON), std::string(PROMPT_MD),
                     "kept-meta.json", "dropped.json", "*.webp"},
                    3});
  return sets;
}

}  // namespace korvale::video::storage
