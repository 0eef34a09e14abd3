// Parakeet bundles on disk.
#pragma once

#include "framework/app.hpp"
#include "modules/model_catalog/model_catalog.hpp"

namespace korvale::parakeet::lifecycle {

// True when the bundle folder (models folder / entry's `file`) holds
// "tokens.txt"; false otherwise (also for a `file` that is no plain name).
bool is_installed(const fw::AppHandle& app, const model_catalog::CatalogEntry& entry);

}  // namespace korvale::parakeet::lifecycle
