#include "modules/capture/video/edits.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "framework/process.hpp"
#include "modules/devices/clipboard/drag.hpp"
#include "modules/devices/clipboard/pasteboard.hpp"
#include "modules/library/prompts/storage.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/capture/video/storage.hpp"
#include "platform/opener.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvale::video::session {

namespace fs = std::filesystem;

namespace {

Result<void> open_path(const fw::AppHandle& app, const std::string& path) {
  if (auto r = app.state_or_default<Desktop>().open()(path); !r) return fail(fmt::format("open: {}", r.error()));
  return {};
}

Result<void> reveal_path(const fw::AppHandle& app, const std::string& path) {
  if (auto r = app.state_or_default<Desktop>().reveal()(path); !r) return fail(fmt::format("open: {}", r.error()));
  return {};
}

Result<void> open_with_opener(const std::string& path) {
  auto r = platform::opener::open_url(path);
  if (!r && r.error().kind == platform::opener::OpenError::Kind::Start) return fail(r.error().detail);
  return {};
}

std::string file_uri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

}  // namespace

void Desktop::set(Fn open, Fn reveal) {
  std::lock_guard lock(mu_);
  open_ = std::move(open);
  reveal_ = std::move(reveal);
}

Desktop::Fn Desktop::open() const {
  std::lock_guard lock(mu_);
  return open_ ? open_ : Fn(&open_with_opener);
}

Desktop::Fn Desktop::reveal() const {
  std::lock_guard lock(mu_);
  return reveal_ ? reveal_ : Fn(&reveal_with_file_manager);
}

Result<void> reveal_with_file_manager(const std::string& path) {
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) {
    fw::process::Options opts;
    opts.timeout = std::chrono::seconds(10);
    // The URI is quoted as a GVariant string inside the array literal.
    std::string uri = file_uri(path);
    auto r = fw::process::run({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                               "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                               "['" + uri + "']", ""},
                              opts);
    if (r && r->success()) return {};
  }
  return open_with_opener(fs::path(path).parent_path().string());
}

Result<fs::path> export_dir(const fw::AppHandle& app) {
  std::string chosen;
  if (auto s = settings::io::settings_load(app)) chosen = s->video_export_dir;
  fs::path dir;
  if (!util::trim_space(chosen).empty()) {
    dir = chosen;
  } else {
    auto root = prompts::storage::content_root(app);
    if (!root) return std::unexpected(root.error());
    dir = *root / "exports";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("mkdir export dir: {}", ec.message()));
  return dir;
}

Result<std::string> resolve_frame_path(const fw::AppHandle& app, const std::string& id, const std::string& name) {
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return fail("invalid frame name");
  if (auto v = util::validate_id(id); !v) return fail(v.error());
  auto prompt_id = prompts::storage::required_active_prompt_id(app);
  if (!prompt_id) return fail(prompt_id.error());
  auto frames = storage::resolve_frames_dir(app, *prompt_id, id);
  if (!frames) return fail(frames.error());
  // An empty name would name the folder itself.
  if (name.empty()) return fail("frame not found");
  const fs::path p = frames->first / name;
  std::error_code ec;
  if (!fs::exists(p, ec)) return fail("frame not found");
  if (!util::valid_utf8(p.string())) return fail("non-utf8 frame path");
  return p.string();
}

Result<std::string> resolve_source_path(const fw::AppHandle& app, const std::string& id) {
  auto folder = storage::active_video(app, id);
  if (!folder) return fail(folder.error());
  auto source = storage::find_source_in_dir(folder->dir);
  if (!source) return fail("source video not found");
  return *source;
}

Result<void> video_set_dropped(const fw::AppHandle& app, std::string id, std::vector<std::string> dropped) {
  auto folder = storage::active_video_held(app, id);
  if (!folder) return fail(folder.error());
  auto path = storage::dropped_path(app, folder->prompt_id, id);
  if (!path) return fail(path.error());
  std::error_code ec;
  if (dropped.empty()) {
    fs::remove(*path, ec);
    return {};
  }
  Json names = Json::array();
  for (auto& n : dropped) names.push_back(n);
  if (auto w = util::atomic_write(*path, util::to_json_pretty(names)); !w)
    return fail(fmt::format("write dropped: {}", w.error()));
  return {};
}

Result<void> video_save_segments(const fw::AppHandle& app, std::string id, std::vector<VideoSegment> segments) {
  auto folder = storage::active_video_held(app, id);
  if (!folder) return fail(folder.error());
  types::TranscriptDoc doc;
  doc.segments = segments;
  if (auto w = util::atomic_write(folder->dir / storage::TRANSCRIPT_JSON, util::to_json_pretty(doc.to_json())); !w)
    return fail(fmt::format("write transcript.json: {}", w.error()));
  std::string flat;
  for (const auto& s : segments) {
    auto t = util::trim_space(s.text);
    if (t.empty()) continue;
    if (!flat.empty()) flat += ' ';
    flat += t;
  }
  if (auto w = util::atomic_write(folder->dir / storage::TRANSCRIPT_TXT, flat); !w)
    return fail(fmt::format("write transcript.txt: {}", w.error()));
  return {};
}

Result<void> video_save_prompt(const fw::AppHandle& app, std::string id, std::string markdown) {
  auto folder = storage::active_video_held(app, id);
  if (!folder) return fail(folder.error());
  const fs::path target = folder->dir / storage::PROMPT_MD;
  if (util::trim_space(markdown).empty()) {
    std::error_code ec;
    fs::remove(target, ec);
    return {};
  }
  if (auto w = util::atomic_write(target, markdown); !w) return fail(fmt::format("write prompt: {}", w.error()));
  return {};
}

Result<std::string> video_save_source(const fw::AppHandle& app, std::string id) {
  auto source = resolve_source_path(app, id);
  if (!source) return fail(source.error());
  const std::string ext = storage::lowercased_ext(*source).value_or("mp4");
  auto dir = export_dir(app);
  if (!dir) return fail(dir.error());
  const fs::path target = *dir / fmt::format("korvale-{}.{}", id, ext.empty() ? "mp4" : ext);
  auto copied = app.runtime()
                    .spawn_blocking([from = fs::path(*source), target]() -> Result<void> {
                      std::error_code ec;
                      fs::copy_file(from, target, fs::copy_options::overwrite_existing, ec);
                      if (ec) return fail(fmt::format("copy source: {}", ec.message()));
                      return {};
                    })
                    .join();
  if (!copied) return fail("background task failed");
  if (!*copied) return fail(copied->error());
  if (!util::valid_utf8(target.string())) return fail("non-utf8 export path");
  if (auto r = reveal_path(app, target.string()); !r) return fail(r.error());
  return target.string();
}

Result<Json> video_save_montage(const fw::AppHandle& app, std::string id, std::vector<std::string> images, bool reveal) {
  if (auto v = util::validate_id(id); !v) return fail(v.error());
  if (images.empty()) return fail("no montage to save");
  auto dir = export_dir(app);
  if (!dir) return fail(dir.error());
  Json written = Json::array();
  std::string first;
  for (size_t n = 0; n < images.size(); ++n) {
    auto bytes = util::base64_decode_strict(images[n]);
    if (!bytes) return fail(fmt::format("decode montage: {}", bytes.error()));
    const fs::path target = *dir / (images.size() == 1 ? fmt::format("korvale-{}-montage.png", id)
                                                       : fmt::format("korvale-{}-montage-{}.png", id, n + 1));
    if (!util::valid_utf8(target.string())) return fail("non-utf8 montage path");
    if (auto w = util::atomic_write(target, *bytes, std::nullopt, 0644); !w)
      return fail(fmt::format("write montage: {}", w.error()));
    if (first.empty()) first = target.string();
    written.push_back(target.string());
  }
  if (reveal)
    if (auto r = reveal_path(app, first); !r) return fail(r.error());
  return written;
}

Result<void> video_open_frame(const fw::AppHandle& app, std::string id, std::string file) {
  auto path = resolve_frame_path(app, id, file);
  if (!path) return fail(path.error());
  return open_path(app, *path);
}

Result<void> video_reveal_kept(const fw::AppHandle& app, std::string id) {
  auto folder = storage::active_video(app, id);
  if (!folder) return fail(folder.error());
  auto frames = storage::resolve_frames_dir(app, folder->prompt_id, id);
  if (!frames) return fail(frames.error());
  if (!util::valid_utf8(frames->first.string())) return fail("non-utf8 frames dir");
  return open_path(app, frames->first.string());
}

Result<void> clipboard_copy_video_path(const fw::AppHandle& app, std::string id) {
  auto source = resolve_source_path(app, id);
  if (!source) return fail(source.error());
  return clipboard::pasteboard::write_text(*source);
}

Result<void> clipboard_start_video_drag(const fw::AppHandle& app, std::string window_label, std::string id) {
  auto source = resolve_source_path(app, id);
  if (!source) return fail(source.error());
  return clipboard::drag::start_draft_drag_paths(app, window_label, {*source});
}

Result<void> clipboard_start_frame_drag(const fw::AppHandle& app, std::string window_label, std::string id,
                                        std::string file) {
  auto path = resolve_frame_path(app, id, file);
  if (!path) return fail(path.error());
  return clipboard::drag::start_draft_drag_paths(app, window_label, {*path});
}

}  // namespace korvale::video::session
