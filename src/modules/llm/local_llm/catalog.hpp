// The local language models as catalogue entries and files: the built-in
// rows, the lookup by id and the place of a model file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "util/result.hpp"

namespace korvale::local_llm::catalog {

using model_catalog::CatalogEntry;

// The five built-in language-model rows, in their order.
std::vector<CatalogEntry> builtin_llm_fallback();

// The current catalogue's language-model entry with this id (byte for byte;
// disabled ones included), searched in `sort_order`.
std::optional<CatalogEntry> find_llm(const fw::AppHandle& app, std::string_view id);

// The language-model entries of the current catalogue, in `sort_order`.
std::vector<CatalogEntry> llm_entries(const fw::AppHandle& app);

// "<app data>/models". Error: "app_data_dir: {}".
Result<std::filesystem::path> models_dir(const fw::AppHandle& app);
// "<app data>/models/<file>". Errors: "app_data_dir: {}"; a `file` that is
// not one plain file name fails with the id check's text.
Result<std::filesystem::path> model_path(const fw::AppHandle& app, const CatalogEntry& entry);
// The download's temporary file: the model path with ".partial" appended
// (its extension "gguf" becomes "gguf.partial").
std::filesystem::path partial_path(const std::filesystem::path& model);

}  // namespace korvale::local_llm::catalog
