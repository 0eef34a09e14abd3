#include "modules/capture/video/library.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "media/frame_dedup/io.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/capture/video/storage.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/json_write.hpp"
#include "util/regular_file.hpp"
#include "util/utf8.hpp"

namespace korvale::video::session {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_utf8(const fs::path& p) {
  auto s = util::read_file(p);
  if (!s || !util::valid_utf8(*s)) return std::nullopt;
  return std::move(*s);
}

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Raw frames for the list: "frame-*.webp" by path; any failure counts as none.
std::vector<fs::path> raw_for_list(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    const std::string name = util::lossy_utf8(it->path().filename().string());
    if (name.size() >= 6 && name.starts_with("frame-") && name.ends_with(".webp")) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Result<std::vector<types::VideoSession>> list_for(const fw::AppHandle& app, const std::string& prompt_id) {
  auto prompt = prompts::storage::prompt_dir(app, prompt_id);
  if (!prompt) return std::unexpected(prompt.error());
  const fs::path videos = *prompt / storage::VIDEOS_DIR;
  std::error_code ec;
  if (!fs::exists(videos, ec)) return std::vector<types::VideoSession>{};
  fs::directory_iterator it(videos, ec);
  if (ec) return fail(fmt::format("read_dir videos: {}", ec.message()));
  auto& birth = app.state_or_default<BirthTime>();
  std::vector<types::VideoSession> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("next_entry: {}", ec.message()));
    std::error_code e;
    if (!fs::is_directory(it->path(), e)) continue;
    const std::string name = util::lossy_utf8(it->path().filename().string());
    if (name.starts_with(".") || name.ends_with(".tmp")) continue;
    auto dir = storage::video_dir(app, prompt_id, name);
    if (!dir) return std::unexpected(dir.error());
    const auto raw = raw_for_list(*dir / "frames" / "raw");
    const auto kept = frame_dedup::io::list_kept(*dir / "frames" / "kept").value_or(std::vector<fs::path>{});

    types::VideoSession s;
    s.id = name;
    s.prompt_id = prompt_id;
    s.source_path = storage::find_source_in_dir(*dir).value_or("");
    s.raw_frames_dir = storage::path_text(*dir / "frames" / "raw");
    s.raw_frame_count = types::saturate_count(raw.size());
    s.kept_frames_dir = storage::path_text(*dir / "frames" / "kept");
    s.kept_frame_count = types::saturate_count(kept.size());
    s.created_at = (birth.fn ? birth.fn(it->path()) : storage::folder_birth_time(it->path())).value_or(0);
    if (auto meta = storage::read_transcript_meta(*dir / storage::TRANSCRIPT_TXT)) {
      s.transcript_path = meta->first;
      s.transcript_preview = meta->second;
    }
    if (fs::exists(*dir / storage::TRANSCRIPT_JSON, e)) s.transcript_segments_path = storage::path_text(*dir / storage::TRANSCRIPT_JSON);
    if (!kept.empty()) s.thumb_path = storage::path_text(kept.front());
    else if (!raw.empty()) s.thumb_path = storage::path_text(raw.front());
    out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return out;
}

Result<Json> video_list(const fw::AppHandle& app) {
  auto active = prompts::storage::active_prompt_id(app);
  if (!active) return fail(active.error());
  Json out = Json::array();
  if (!*active) return out;
  auto list = list_for(app, **active);
  if (!list) return fail(list.error());
  for (const auto& s : *list) out.push_back(s.to_json());
  return out;
}

Result<Json> video_get_detail(const fw::AppHandle& app, std::string id) {
  if (auto v = util::validate_id(id); !v) return fail(v.error());
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return fail(prompt_id.error());
  auto dir = storage::video_dir(app, *prompt_id, id);
  if (!dir) return fail(dir.error());
  auto frames = storage::resolve_frames_dir(app, *prompt_id, id);
  if (!frames) return fail(frames.error());
  std::optional<types::KeptMetaDoc> meta;
  if (auto m = storage::load_kept_meta_resolved(app, *prompt_id, id); m && *m) meta = std::move(**m);
  const auto times = storage::kept_meta_times(app, *prompt_id, id);
  const auto dropped = storage::load_dropped(app, *prompt_id, id);

  Json frame_list = Json::array();
  float total = 0.0f;
  for (size_t i = 0; i < frames->second.size(); ++i) {
    const auto& f = frames->second[i];
    const std::string file = storage::frame_file_name(f);
    const float t = storage::frame_time_of(file, i, times);
    if (t > total) total = t;
    Json j = Json::object();
    j["file"] = file;
    j["path"] = storage::path_text(f);
    j["timestamp_s"] = util::json_f32(t);
    j["dropped"] = dropped.contains(file);
    frame_list.push_back(std::move(j));
  }
  Json segments = Json::array();
  if (auto doc = storage::load_transcript_segments(*dir / storage::TRANSCRIPT_JSON); doc && *doc)
    for (const auto& s : (*doc)->segments) {
      Json j = Json::object();
      j["start_s"] = util::json_f32(s.start_s);
      j["end_s"] = util::json_f32(s.end_s);
      j["text"] = s.text;
      segments.push_back(std::move(j));
    }
  Json out = Json::object();
  out["id"] = id;
  out["source_path"] = opt_text(storage::find_source_in_dir(*dir));
  out["frames"] = std::move(frame_list);
  out["segments"] = std::move(segments);
  out["transcript_flat"] = opt_text(read_utf8(*dir / storage::TRANSCRIPT_TXT));
  out["prompt"] = opt_text(read_utf8(*dir / storage::PROMPT_MD));
  out["total_secs"] = util::json_f32(total);
  out["fps"] = util::json_f32(meta ? meta->fps : 1.0f);
  out["keep_all"] = meta ? meta->keep_all : false;
  return out;
}

Result<Json> video_kept_frames(const fw::AppHandle& app, std::string id) {
  if (auto v = util::validate_id(id); !v) return fail(v.error());
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return fail(prompt_id.error());
  auto frames = storage::resolve_frames_dir(app, *prompt_id, id);
  if (!frames) return fail(frames.error());
  const auto dropped = storage::load_dropped(app, *prompt_id, id);
  Json out = Json::array();
  for (size_t i = 0; i < frames->second.size(); ++i) {
    const std::string file = storage::frame_file_name(frames->second[i]);
    if (dropped.contains(file)) continue;
    auto bytes = util::read_file(frames->second[i]);
    if (!bytes) return fail(fmt::format("read frame: {}", bytes.error()));
    Json j = Json::object();
    j["file"] = file;
    j["timestamp_s"] = util::json_f32(storage::frame_time_of(file, i, {}));
    j["data_url"] = "data:image/webp;base64," + util::base64_encode(*bytes);
    out.push_back(std::move(j));
  }
  return out;
}

Result<void> video_delete(const fw::AppHandle& app, std::string id) {
  if (auto v = util::validate_id(id); !v) return fail(v.error());
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return fail(prompt_id.error());
  auto dir = storage::video_dir(app, *prompt_id, id);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  if (fs::exists(fs::symlink_status(*dir, ec))) {
    fs::remove_all(*dir, ec);
    if (ec) return fail(fmt::format("remove_dir_all: {}", ec.message()));
  }
  app.emit("video://deleted", Json(id));
  return {};
}

}  // namespace korvale::video::session
