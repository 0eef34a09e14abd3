// Speech models on disk and in the model catalogue.
//
// A model lives in its own folder: the application-data folder / "models" /
// the catalogue entry's `file`, with 17 files (`kModelFiles`, in download
// order); "onnx/vocoder.onnx", fetched last, marks it installed. A file being
// fetched is written to a sibling with the extension "part".
//
// The entry's `file` comes from the catalogue, whose cached copy is not
// validated: it must be a plain folder name, or `model_dir` refuses it
// ("invalid id: …") and nothing is read or removed for that entry. Voice ids
// are checked the same way before they name a file.
//
// Thread-safety: all functions may be called from any thread; they block on
// the file system.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"

namespace korvale::tts::catalog {

using model_catalog::CatalogEntry;

// The files of an installed model, relative to its folder, in download order.
inline constexpr std::array<std::string_view, 17> kModelFiles = {
    "config.json",
    "onnx/tts.json",
    "onnx/unicode_indexer.json",
    "voice_styles/M1.json",
    "voice_styles/M2.json",
    "voice_styles/M3.json",
    "voice_styles/M4.json",
    "voice_styles/M5.json",
    "voice_styles/F1.json",
    "voice_styles/F2.json",
    "voice_styles/F3.json",
    "voice_styles/F4.json",
    "voice_styles/F5.json",
    "onnx/text_encoder.onnx",
    "onnx/duration_predictor.onnx",
    "onnx/vector_estimator.onnx",
    "onnx/vocoder.onnx",
};

// The size of a whole model (progress total, free-space hint).
inline constexpr std::uint64_t kModelTotalBytes = 417333248;

// The size of a file; 0 when it cannot be examined.
std::uint64_t size_on_disk(const std::filesystem::path& file);

// The temporary sibling of a model file ("onnx/vocoder.part").
std::filesystem::path part_path(const std::filesystem::path& file);

// The built-in text-to-speech row ("supertonic-3").
std::vector<CatalogEntry> builtin_tts_fallback();

// The first text-to-speech entry of the catalogue with exactly this id.
std::optional<CatalogEntry> find_tts(const fw::AppHandle& app, std::string_view id);

// Errors: "app_data_dir: {}", "invalid id: …" for a `file` that is no plain name.
Result<std::filesystem::path> model_dir(const fw::AppHandle& app, const CatalogEntry& entry);
// model folder / "voice_styles" / voice + ".json"; "invalid id: …" for a voice
// that is no plain name (nothing is read).
Result<std::filesystem::path> voice_path(const fw::AppHandle& app, const CatalogEntry& entry, std::string_view voice);
// Whether "onnx/vocoder.onnx" exists; false when the folder is unknown.
bool is_installed(const fw::AppHandle& app, const CatalogEntry& entry);
// Bytes of the 17 files and of their "part" siblings; 0 when the folder is unknown.
std::uint64_t downloaded_bytes(const fw::AppHandle& app, const CatalogEntry& entry);

// Command bodies.
Result<std::vector<std::string>> tts_installed_models(const fw::AppHandle& app);
Result<std::vector<CatalogEntry>> tts_models(const fw::AppHandle& app);

}  // namespace korvale::tts::catalog
