#include "modules/tts/download.hpp"

#include <fmt/format.h>

#include "framework/process.hpp"

namespace korvale::tts::download {

namespace fs = std::filesystem;
using downloader::DownloadError;

namespace {

constexpr std::string_view kKind = "tts";

std::string path_text(const fs::path& p) { return fw::process::lossy_utf8(p.native()); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void emit_progress(const fw::AppHandle& app, const std::string& model, std::uint64_t received) {
  downloader::DownloadEvent e;
  e.type = downloader::DownloadEvent::Type::Progress;
  e.received = received;
  e.total = catalog::kModelTotalBytes;
  downloader::emit_event(app, kKind, model, e);
}

}  // namespace

std::string file_url(std::string_view file) {
  return model_catalog::model_hub_url() + "/Supertone/supertonic-3/resolve/main/" + std::string(file);
}

downloader::DownloadResult<void> download_supertonic(const fw::AppHandle& app, types::TtsState& state,
                                                     const catalog::CatalogEntry& entry, const fs::path& folder) {
  std::uint64_t completed = 0;
  bool first = true;
  for (auto file : catalog::kModelFiles) {
    const fs::path dest = folder / file;
    if (present(dest)) {
      completed += catalog::size_on_disk(dest);
      emit_progress(app, entry.id, completed);
      continue;
    }
    downloader::DownloadRequest req;
    req.url = file_url(file);
    req.dest = dest;
    req.partial = catalog::part_path(dest);
    if (first) req.expected_bytes = catalog::kModelTotalBytes;
    first = false;
    req.max_attempts = 4;
    req.resume = true;
    req.on_progress = [&app, &entry, completed](std::uint64_t received) {
      emit_progress(app, entry.id, completed + received);
    };
    auto r = downloader::download_file(app, req, kKind, entry.id, state.download_cancel->token());
    if (!r) return r;
    completed += catalog::size_on_disk(dest);
  }
  return {};
}

Result<TtsStatus> tts_status(const fw::AppHandle& app, types::TtsState& state, std::string model_id) {
  auto entry = catalog::find_tts(app, model_id);
  if (!entry) return fail("unknown model: " + model_id);
  TtsStatus s;
  s.installed = catalog::is_installed(app, *entry);
  {
    std::lock_guard lock(state.download_mu);
    s.downloading = state.downloading == entry->id;
  }
  const std::uint64_t bytes = catalog::downloaded_bytes(app, *entry);
  auto dir = catalog::model_dir(app, *entry);
  if (!dir) return std::unexpected(std::move(dir.error()));
  s.id = entry->id;
  s.model_file = entry->file;
  s.path = path_text(*dir);
  if (s.installed) s.size_bytes = bytes;
  if (s.downloading) s.download_progress = DownloadProgressSnapshot{bytes, catalog::kModelTotalBytes};
  if (!s.installed && !s.downloading && bytes > 0) s.partial_bytes = bytes;
  return s;
}

Result<void> tts_download_model(const fw::AppHandle& app, types::TtsState& state, std::string model_id) {
  auto entry = catalog::find_tts(app, model_id);
  if (!entry) return fail("unknown model: " + model_id);
  {
    std::lock_guard lock(state.download_mu);
    if (!state.downloading.empty()) return fail("dlerr:busy:already in progress");
    state.downloading = entry->id;
  }
  (void)state.download_cancel->renew();

  Result<void> reply;
  if (auto dir = catalog::model_dir(app, *entry); !dir) {
    reply = std::unexpected(std::move(dir.error()));
  } else if (!catalog::is_installed(app, *entry)) {
    auto outcome = download_supertonic(app, state, *entry, *dir);
    reply = downloader::finalize(app, kKind, entry->id, outcome);
  }

  {
    std::lock_guard lock(state.download_mu);
    state.downloading.clear();
  }
  return reply;
}

Result<void> tts_cancel_download(types::TtsState& state) {
  state.download_cancel->request_stop();
  return {};
}

Result<void> tts_delete_model(const fw::AppHandle& app, std::string model_id) {
  auto entry = catalog::find_tts(app, model_id);
  if (!entry) return fail("unknown model: " + model_id);
  auto dir = catalog::model_dir(app, *entry);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (present(*dir)) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (ec) return fail(fmt::format("delete bundle {}: {}", path_text(*dir), ec.message()));
  }
  app.emit("tts://changed", Json(entry->id));
  return {};
}

}  // namespace korvale::tts::download
