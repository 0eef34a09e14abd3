// The speech-model commands of the Voice settings: list, installed list,
// status, partial size, download, cancel and delete, for Whisper files and
// for Parakeet and Nemotron bundles. Transfers go through the shared
// downloader under the kind word "whisper"; one speech download at a time.
//
// A `model` id from the front end must be a plain file name ("invalid id: …",
// nothing touched, no event). The bodies block on file and network work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "modules/models/model_catalog/model_catalog.hpp"
#include "modules/speech/whisper/types.hpp"

namespace korvale::whisper::download {

// Reply of `whisper_status`.
struct WhisperStatus {
  bool installed = false;
  bool loaded = false;
  bool downloading = false;
  std::string model_name;
  std::string path;
  std::optional<std::uint64_t> progress_received;  // download_progress, when downloading
  std::optional<std::uint64_t> progress_total;
  std::optional<std::uint64_t> partial_bytes;
  Json to_json() const;
};

// `parakeet::lifecycle::is_installed` or `nemotron::lifecycle::is_installed`.
bool bundle_installed(const fw::AppHandle& app, const model_catalog::CatalogEntry& entry);

Result<std::vector<std::string>> whisper_installed_models(const fw::AppHandle& app);
Result<std::vector<model_catalog::CatalogEntry>> whisper_models(const fw::AppHandle& app);
Result<WhisperStatus> whisper_status(const fw::AppHandle& app, types::WhisperState& state);
Result<std::optional<std::uint64_t>> whisper_partial(const fw::AppHandle& app, std::string model);
Result<void> whisper_download_model(const fw::AppHandle& app, types::WhisperState& state, std::string model);
Result<void> whisper_cancel_download(types::WhisperState& state);
Result<void> whisper_delete_model(const fw::AppHandle& app, types::WhisperState& state, std::string model);

}  // namespace korvale::whisper::download
