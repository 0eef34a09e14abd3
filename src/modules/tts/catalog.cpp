#include "modules/tts/catalog.hpp"

#include <algorithm>

#include "util/ids.hpp"

namespace korvale::tts::catalog {

namespace fs = std::filesystem;

std::uint64_t size_on_disk(const fs::path& file) {
  std::error_code ec;
  auto n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

fs::path part_path(const fs::path& file) {
  fs::path p = file;
  p.replace_extension("part");
  return p;
}

std::vector<CatalogEntry> builtin_tts_fallback() { return model_catalog::builtin_tts_rows(); }

std::optional<CatalogEntry> find_tts(const fw::AppHandle& app, std::string_view id) {
  for (auto& e : model_catalog::tts(app))
    if (e.id == id) return e;
  return std::nullopt;
}

Result<fs::path> model_dir(const fw::AppHandle& app, const CatalogEntry& entry) {
  auto data = app.app_data_dir();
  if (!data) return fail("app_data_dir: " + data.error());
  return util::join_id(*data / "models", entry.file);
}

Result<fs::path> voice_path(const fw::AppHandle& app, const CatalogEntry& entry, std::string_view voice) {
  if (auto v = util::validate_id(voice); !v) return std::unexpected(std::move(v.error()));
  auto dir = model_dir(app, entry);
  if (!dir) return dir;
  return *dir / "voice_styles" / (std::string(voice) + ".json");
}

bool is_installed(const fw::AppHandle& app, const CatalogEntry& entry) {
  auto dir = model_dir(app, entry);
  if (!dir) return false;
  std::error_code ec;
  return fs::exists(fs::symlink_status(*dir / "onnx" / "vocoder.onnx", ec));
}

std::uint64_t downloaded_bytes(const fw::AppHandle& app, const CatalogEntry& entry) {
  auto dir = model_dir(app, entry);
  if (!dir) return 0;
  std::uint64_t total = 0;
  for (auto file : kModelFiles) {
    const fs::path p = *dir / file;
    total += size_on_disk(p) + size_on_disk(part_path(p));
  }
  return total;
}

Result<std::vector<std::string>> tts_installed_models(const fw::AppHandle& app) {
  std::vector<std::string> out;
  for (auto& e : model_catalog::tts(app))
    if (is_installed(app, e)) out.push_back(e.id);
  return out;
}

Result<std::vector<CatalogEntry>> tts_models(const fw::AppHandle& app) {
  auto installed = tts_installed_models(app);
  if (!installed) return std::unexpected(std::move(installed.error()));
  std::vector<CatalogEntry> out;
  for (auto& e : model_catalog::tts(app))
    if (e.enabled || std::find(installed->begin(), installed->end(), e.id) != installed->end())
      out.push_back(std::move(e));
  return out;
}

}  // namespace korvale::tts::catalog
