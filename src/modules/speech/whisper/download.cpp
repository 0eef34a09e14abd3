#include "modules/speech/whisper/download.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "framework/process.hpp"
#include "modules/models/downloader/downloader.hpp"
#include "modules/speech/nemotron/lifecycle.hpp"
#include "modules/speech/nemotron/state.hpp"
#include "modules/speech/parakeet/lifecycle.hpp"
#include "modules/speech/parakeet/state.hpp"
#include "modules/account/settings/io.hpp"
#include "modules/speech/whisper/models.hpp"
#include "util/ids.hpp"

namespace korvale::whisper::download {

namespace fs = std::filesystem;
using model_catalog::CatalogEntry;
using model_catalog::ModelRuntime;

namespace {

constexpr std::string_view kKind = "whisper";

// The bundle entry for `id`, when it names one.
std::optional<CatalogEntry> bundle_entry(const fw::AppHandle& app, std::string_view id) {
  auto entry = models::find_stt(app, id);
  if (entry && models::is_bundle(*entry)) return entry;
  return std::nullopt;
}

// Size of a file above 0 bytes, else none.
std::optional<std::uint64_t> size_above_zero(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto n = fs::file_size(p, ec);
  if (ec || n == 0) return std::nullopt;
  return n;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string path_text(const fs::path& p) { return fw::process::lossy_utf8(p.native()); }

bool downloading_is(types::WhisperState& state, std::string_view id) {
  std::lock_guard lock(state.downloading_mu);
  return state.downloading && *state.downloading == id;
}

std::string selected_model(const fw::AppHandle& app) {
  auto settings = settings::io::settings_load(app);
  return settings ? settings->whisper_model : std::string("medium");
}

Result<void> run_bundle(const fw::AppHandle& app, const std::stop_token& cancel, const CatalogEntry& entry) {
  if (bundle_installed(app, entry)) return {};
  auto dir = nemotron::state::models_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto dest = util::join_id(*dir, entry.file);
  if (!dest) return std::unexpected(std::move(dest.error()));
  return downloader::download_bundle(app, kKind, entry.id, entry.url, entry.approx_bytes, *dir, entry.file, *dest,
                                     cancel);
}

Result<void> run_download(const fw::AppHandle& app, const std::stop_token& cancel, const std::string& id) {
  auto path = models::model_path(app, id);
  if (!path) return std::unexpected(std::move(path.error()));
  if (present(*path)) return {};
  downloader::DownloadRequest req;
  auto entry = models::find_stt(app, id);
  req.url = entry ? entry->url : model_catalog::whisper_model_url(id);
  req.dest = *path;
  req.partial = fs::path(path->string() + ".partial");
  if (entry) req.expected_bytes = entry->approx_bytes;
  req.max_attempts = 4;
  req.resume = true;
  auto result = downloader::download_file(app, req, kKind, id, cancel);
  return downloader::finalize(app, kKind, id, result);
}

}  // namespace

Json WhisperStatus::to_json() const {
  Json j = Json::object();
  j["installed"] = installed;
  j["loaded"] = loaded;
  j["downloading"] = downloading;
  j["model_name"] = model_name;
  j["path"] = path;
  if (progress_received) {
    Json p = Json::object();
    p["received"] = *progress_received;
    p["total"] = progress_total ? Json(*progress_total) : Json(nullptr);
    j["download_progress"] = std::move(p);
  } else {
    j["download_progress"] = nullptr;
  }
  j["partial_bytes"] = partial_bytes ? Json(*partial_bytes) : Json(nullptr);
  return j;
}

bool bundle_installed(const fw::AppHandle& app, const CatalogEntry& entry) {
  if (entry.runtime == ModelRuntime::Speechpack) return nemotron::lifecycle::is_installed(app, entry);
  return parakeet::lifecycle::is_installed(app, entry);
}

Result<std::vector<std::string>> whisper_installed_models(const fw::AppHandle& app) {
  auto dir = nemotron::state::models_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(*dir, ec)) return out;
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail("read_dir: " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail("next_entry: " + ec.message());
    std::string name = fw::process::lossy_utf8(it->path().filename().native());
    if (name.size() > 9 && name.starts_with("ggml-") && name.ends_with(".bin"))
      out.push_back(name.substr(5, name.size() - 9));
  }
  if (ec) return fail("next_entry: " + ec.message());
  for (auto& e : model_catalog::stt(app))
    if (models::is_bundle(e) && bundle_installed(app, e)) out.push_back(e.id);
  return out;
}

Result<std::vector<CatalogEntry>> whisper_models(const fw::AppHandle& app) {
  auto installed = whisper_installed_models(app);
  if (!installed) return std::unexpected(std::move(installed.error()));
  std::vector<CatalogEntry> out;
  for (auto& e : model_catalog::stt(app))
    if (e.enabled || std::find(installed->begin(), installed->end(), e.id) != installed->end())
      out.push_back(std::move(e));
  return out;
}

Result<WhisperStatus> whisper_status(const fw::AppHandle& app, types::WhisperState& state) {
  const std::string selected = selected_model(app);
  WhisperStatus s;
  if (auto entry = bundle_entry(app, selected)) {
    s.downloading = downloading_is(state, selected);
    auto dir = nemotron::state::models_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto folder = util::join_id(*dir, entry->file);
    if (!folder) return std::unexpected(std::move(folder.error()));
    s.installed = bundle_installed(app, *entry);
    std::optional<std::uint64_t> size;
    if (!s.installed) size = size_above_zero(*dir / (entry->file + ".tar.bz2.partial"));
    s.model_name = entry->file;
    s.path = path_text(*folder);
    if (s.downloading && size) {
      s.progress_received = size;
      s.progress_total = entry->approx_bytes;
    }
    if (!s.downloading) s.partial_bytes = size;
    return s;
  }
  auto path = models::model_path(app, selected);
  if (!path) return std::unexpected(std::move(path.error()));
  s.installed = present(*path);
  s.loaded = state.resident_model() == selected;
  s.downloading = downloading_is(state, selected);
  std::optional<std::uint64_t> size;
  if (!s.installed) size = size_above_zero(fs::path(path->string() + ".partial"));
  s.model_name = path->filename().string();
  s.path = path_text(*path);
  if (s.downloading && size) {
    s.progress_received = size;
    if (auto entry = models::find_stt(app, selected)) s.progress_total = entry->approx_bytes;
  }
  if (!s.downloading) s.partial_bytes = size;
  return s;
}

Result<std::optional<std::uint64_t>> whisper_partial(const fw::AppHandle& app, std::string model) {
  if (auto v = util::validate_id(model); !v) return std::unexpected(std::move(v.error()));
  if (auto entry = bundle_entry(app, model)) {
    if (bundle_installed(app, *entry)) return std::optional<std::uint64_t>();
    auto dir = nemotron::state::models_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (!util::validate_id(entry->file)) return std::optional<std::uint64_t>();
    return size_above_zero(*dir / (entry->file + ".tar.bz2.partial"));
  }
  auto path = models::model_path(app, model);
  if (!path) return std::unexpected(std::move(path.error()));
  if (present(*path)) return std::optional<std::uint64_t>();
  return size_above_zero(fs::path(path->string() + ".partial"));
}

Result<void> whisper_download_model(const fw::AppHandle& app, types::WhisperState& state, std::string model) {
  if (auto v = util::validate_id(model); !v) return v;
  {
    std::lock_guard lock(state.downloading_mu);
    if (state.downloading) return fail("dlerr:busy:already in progress");
    state.downloading = model;
  }
  const std::stop_token cancel = state.cancel->renew();
  Result<void> outcome;
  if (auto entry = bundle_entry(app, model))
    outcome = run_bundle(app, cancel, *entry);
  else
    outcome = run_download(app, cancel, model);
  {
    std::lock_guard lock(state.downloading_mu);
    state.downloading.reset();
  }
  return outcome;
}

Result<void> whisper_cancel_download(types::WhisperState& state) {
  state.cancel->request_stop();
  return {};
}

Result<void> whisper_delete_model(const fw::AppHandle& app, types::WhisperState& state, std::string model) {
  if (auto v = util::validate_id(model); !v) return v;
  if (auto entry = bundle_entry(app, model)) {
    if (entry->runtime == ModelRuntime::Speechpack) {
      if (auto s = app.state<nemotron::state::NemotronState>()) s->get().slot.unload_if(entry->id);
    } else {
      if (auto s = app.state<parakeet::state::ParakeetState>()) s->get().slot.unload_if(entry->id);
    }
    auto dir = nemotron::state::models_dir(app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto folder = util::join_id(*dir, entry->file);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    if (present(*folder)) {
      fs::remove_all(*folder, ec);
      if (ec) return fail(fmt::format("delete bundle {}: {}", path_text(*folder), ec.message()));
    }
    fs::remove(*dir / (entry->file + ".tar.bz2.partial"), ec);
    fs::remove(*dir / (entry->file + ".tar.bz2"), ec);
    app.emit("whisper://changed", Json(entry->id));
    return {};
  }
  auto path = models::model_path(app, model);
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  fs::remove(fs::path(path->string() + ".partial"), ec);
  state.slot.unload_if(model);
  if (present(*path)) {
    fs::remove(*path, ec);
    if (ec) return fail(fmt::format("delete model {}: {}", path_text(*path), ec.message()));
  }
  app.emit("whisper://changed", Json(model));
  return {};
}

}  // namespace korvale::whisper::download
