// Nemotron bundles on disk.
#pragma once

#include <string_view>

#include "framework/app.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"

namespace korvale::nemotron::lifecycle {

// True when the bundle folder (models folder / entry's `file`) holds
// "tokenizer.model"; false otherwise (also for a `file` that is no plain name).
bool is_installed(const fw::AppHandle& app, const model_catalog::CatalogEntry& entry);

}  // namespace korvale::nemotron::lifecycle

namespace korvale::nemotron {

// Loads the model ahead of its first use (the start-up preload, on the
// blocking pool): nothing when it is resident already; otherwise
// "model://load-start", the preload pause, then — unless a speech-model
// unload cancelled it meanwhile — the load and "model://load-done". The
// load's error is answered unchanged (without "model://load-done").
// Defined in model.cpp.
Result<void> preload_model(const fw::AppHandle& app, std::string_view model_id, std::string_view locale);

}  // namespace korvale::nemotron
