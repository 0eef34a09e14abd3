#include "modules/llm/local_llm/download.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "modules/models/downloader/downloader.hpp"
#include "modules/llm/local_llm/catalog.hpp"
#include "util/text.hpp"

namespace korvale::local_llm::download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKind = "local-llm";

// The size of a file whose metadata can be read; none otherwise.
std::optional<std::uint64_t> size_if_present(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  if (!fs::is_regular_file(st)) return 0;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

bool installed(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

Result<catalog::CatalogEntry> entry_of(const fw::AppHandle& app, const std::string& id) {
  auto entry = catalog::find_llm(app, id);
  if (!entry) return fail(fmt::format("unknown model: {}", id));
  return std::move(*entry);
}

}  // namespace

Result<std::vector<std::string>> local_llm_installed_models(const fw::AppHandle& app) {
  auto dir = catalog::models_dir(app);
  if (!dir) return fail(dir.error());
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::status(*dir, ec)) || ec) return out;
  const auto entries = catalog::llm_entries(app);
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail(fmt::format("read_dir: {}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("next_entry: {}", ec.message()));
    const std::string name = util::lossy_utf8(it->path().filename().string());
    auto match = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.file == name; });
    if (match != entries.end()) out.push_back(match->id);
  }
  if (ec) return fail(fmt::format("next_entry: {}", ec.message()));
  return out;
}

Result<Json> local_llm_models(const fw::AppHandle& app) {
  auto ids = local_llm_installed_models(app);
  if (!ids) return fail(ids.error());
  Json out = Json::array();
  for (const auto& e : catalog::llm_entries(app))
    if (e.enabled || std::find(ids->begin(), ids->end(), e.id) != ids->end()) out.push_back(e.to_json());
  return out;
}

Result<void> local_llm_download_model(const fw::AppHandle& app, LocalLlmState& state, std::string model_id) {
  auto entry = entry_of(app, model_id);
  if (!entry) return fail(entry.error());
  {
    std::lock_guard lock(state.mu);
    if (state.downloading) return fail("dlerr:busy:already in progress");
    state.downloading = entry->id;
  }
  const std::stop_token cancel = state.cancel->renew();
  auto result = [&]() -> Result<void> {
    auto path = catalog::model_path(app, *entry);
    if (!path) return fail(path.error());
    if (installed(*path)) return {};
    downloader::DownloadRequest req;
    req.url = entry->url;
    req.dest = *path;
    req.partial = catalog::partial_path(*path);
    req.expected_bytes = entry->approx_bytes;
    req.max_attempts = 4;
    req.resume = true;
    auto fetched = downloader::download_file(app, req, kKind, entry->id, cancel);
    return downloader::finalize(app, kKind, entry->id, fetched);
  }();
  {
    std::lock_guard lock(state.mu);
    state.downloading.reset();
  }
  return result;
}

Result<void> local_llm_cancel_download(LocalLlmState& state) {
  state.cancel->request_stop();
  return {};
}

Result<void> local_llm_delete_model(const fw::AppHandle& app, LocalLlmState& state, std::string model_id) {
  auto entry = entry_of(app, model_id);
  if (!entry) return fail(entry.error());
  if (state.resident_model() == entry->id) state.unload();
  auto path = catalog::model_path(app, *entry);
  if (!path) return fail(path.error());
  std::error_code ignored;
  fs::remove(catalog::partial_path(*path), ignored);
  if (installed(*path)) {
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec) return fail(fmt::format("delete model {}: {}", util::lossy_utf8(path->string()), ec.message()));
  }
  app.emit("local-llm://changed", Json(entry->id));
  return {};
}

Result<Json> local_llm_status(const fw::AppHandle& app, LocalLlmState& state, std::string model_id) {
  auto entry = entry_of(app, model_id);
  if (!entry) return fail(entry.error());
  auto path = catalog::model_path(app, *entry);
  if (!path) return fail(path.error());
  LocalLlmStatus s;
  s.id = entry->id;
  s.model_file = entry->file;
  s.path = util::lossy_utf8(path->string());
  s.installed = installed(*path);
  if (s.installed) s.size_bytes = size_if_present(*path);
  {
    std::lock_guard lock(state.mu);
    s.downloading = state.downloading == entry->id;
  }
  if (!s.installed) {
    auto partial = size_if_present(catalog::partial_path(*path));
    if (partial && *partial > 0) {
      if (s.downloading)
        s.download_progress = DownloadProgressSnapshot{*partial, entry->approx_bytes};
      else
        s.partial_bytes = *partial;
    }
  }
  return s.to_json();
}

}  // namespace korvale::local_llm::download
