// Which local speech model to use, and where speech models live.
//
// Whisper models are "ggml-{id}.bin" files in the models folder; Parakeet
// (sherpa-onnx) and Nemotron (speechpack) models are bundle folders named by
// their catalogue entry's `file`. An id without a speech entry in the
// catalogue is a Whisper model. Everything is computed afresh from the
// catalogue, the settings and the disk; no state. Model ids that become file
// names must pass `util::validate_id` ("invalid id: …").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"

namespace korvale::whisper::models {

// "<models folder>/ggml-{id}.bin". Errors: "app_data_dir: {}", "invalid id: …".
Result<std::filesystem::path> model_path(const fw::AppHandle& app, std::string_view id);
// "<models folder>/ggml-{id}.bin.partial".
Result<std::filesystem::path> partial_path(const fw::AppHandle& app, std::string_view id);

// The first speech entry with this id (catalogue order), if any.
std::optional<model_catalog::CatalogEntry> find_stt(const fw::AppHandle& app, std::string_view id);
// Whether an entry is a bundle model (sherpa-onnx or speechpack).
bool is_bundle(const model_catalog::CatalogEntry& entry);

bool local_model_installed(const fw::AppHandle& app, std::string_view id);
// The selected id when installed, else the best installed speech model.
std::optional<std::string> resolve_stt_model(const fw::AppHandle& app, std::string_view selected);
// Recommended first, then larger, then ids in byte order.
std::optional<std::string> pick_best_stt(std::vector<model_catalog::CatalogEntry> entries);

std::vector<model_catalog::CatalogEntry> builtin_stt_fallback();
model_catalog::CatalogEntry stt_entry(std::string id, std::string label, std::uint64_t approx_bytes, bool recommended,
                                      std::int32_t sort_order, std::vector<language::Lang> languages);

// Whisper's base language: none for "" and "auto"; else the part before "-",
// none when that is empty.
std::optional<std::string> base_language(std::string_view setting);

// "cloud", "parakeet", "nemotron" or "local", following the selection.
std::string current_engine_label(const fw::AppHandle& app);

// Fails with "Speech model '{id}' isn't downloaded yet. Open Settings → Voice →
// download a model." when no local speech model can be used.
Result<void> require_installed_stt(const fw::AppHandle& app, std::string_view id);

// The start-up preload of the speech model the next local transcription
// would use, so the first dictation does not wait for it. Blocking (seconds):
// run it once on the blocking pool after the windows exist. Nothing happens in
// cloud mode or when no speech model is installed. Parakeet and Nemotron
// models go to their engines' preloads; a Whisper model is loaded here while
// the speech-load lock is held: the other speech slots are emptied,
// "model://load-start" is sent, the start pause runs (see model_memory), a
// speech-model unload during the pause cancels the load, and on success the
// model is resident, touched and announced with "model://load-done". An
// already resident model sends nothing. Any failure is one line
// "[korvale stt-preload] failed: {e}" on standard error.
void preload_stt_model(const fw::AppHandle& app);

// Starts preload_stt_model on the blocking pool.
void spawn_preload_stt_model(const fw::AppHandle& app);

}  // namespace korvale::whisper::models
