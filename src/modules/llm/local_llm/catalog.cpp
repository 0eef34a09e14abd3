#include "modules/llm/local_llm/catalog.hpp"

#include <fmt/format.h>

#include "util/ids.hpp"

namespace korvale::local_llm::catalog {

std::vector<CatalogEntry> builtin_llm_fallback() { return model_catalog::builtin_llm_rows(); }

std::vector<CatalogEntry> llm_entries(const fw::AppHandle& app) {
  return model_catalog::filter_sorted(model_catalog::current(app), model_catalog::ModelCategory::Llm);
}

std::optional<CatalogEntry> find_llm(const fw::AppHandle& app, std::string_view id) {
  for (auto& e : llm_entries(app))
    if (e.id == id) return std::move(e);
  return std::nullopt;
}

Result<std::filesystem::path> models_dir(const fw::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(fmt::format("app_data_dir: {}", dir.error()));
  return *dir / "models";
}

Result<std::filesystem::path> model_path(const fw::AppHandle& app, const CatalogEntry& entry) {
  auto dir = models_dir(app);
  if (!dir) return dir;
  return util::join_id(*dir, entry.file);
}

std::filesystem::path partial_path(const std::filesystem::path& model) {
  std::filesystem::path p = model;
  p.replace_extension("gguf.partial");
  return p;
}

}  // namespace korvale::local_llm::catalog
